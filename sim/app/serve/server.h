// The server of vboard serve: the listening socket on 127.0.0.1, its HTTP
// connections and pages, and the answers to requests (the web root's files,
// the board's downloads). Everything network runs on the loop's thread; the
// answers that need the board are worked out by workers meanwhile.
#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app/serve/http_connection.h"
#include "app/serve/limits.h"
#include "app/serve/net.h"
#include "app/serve/page_session.h"
#include "app/serve/page_socket.h"
#include "app/serve/requests.h"

namespace sim::web {

class Server {
 public:
  Server(asio::io_context& io, PageSession& session, std::string root, const Limits& limits);

  bool listen(int port, std::string& error);
  int port() const { return port_; }

  // Without a descriptor for it, a connection waits in the kernel's queue: an
  // idle one of ours makes room for it at once, or the accepting pauses
  // briefly (accepting again at once would only fail again, at full speed).
  // The kernel refuses an accept without a free descriptor even when nobody
  // is waiting: then the server waits for someone to come.
  void accept();
  void stop();

  // On the loop's thread.
  void add(const std::shared_ptr<PageSocket>& p) { pages_.insert(p); }
  void remove(const std::shared_ptr<PageSocket>& p) { pages_.erase(p); }
  void send_all(const std::shared_ptr<const std::string>& msg);
  std::list<HttpConnection*>::iterator enlist(HttpConnection* c) { return connections_.insert(connections_.end(), c); }
  void unlist(std::list<HttpConnection*>::iterator at) { connections_.erase(at); }
  // A connection that starts waiting for a head goes to the end of the line.
  void requeue(std::list<HttpConnection*>::iterator at) { connections_.splice(connections_.end(), connections_, at); }
  // A page counts from its upgrade until it has closed.
  bool room_for_page() const { return pages_open_ < limits_.pages; }
  void page_opened(bool refused) { (refused ? refused_pages_ : pages_open_)++; }
  void page_closed(bool refused) { (refused ? refused_pages_ : pages_open_)--; }
  std::string refusal() const {
    return "vboard serves at most " + std::to_string(limits_.pages) +
           " pages at once: close another of its tabs, then reload this one";
  }

  asio::io_context& io() { return io_; }
  PageSession& session() { return session_; }
  const Limits& limits() const { return limits_; }
  // Answers a request, by a call of done on the loop's thread; what needs the
  // board is worked out away from the loop, which serves on meanwhile.
  void answer(const http::request<http::empty_body>& req, std::function<void(Reply)> done);

 private:
  void admit(tcp::socket socket);
  bool someone_waits();
  // Closes the connection that has waited longest for a request's head.
  bool close_idle();
  // On a worker's thread: the answers that wait for the board.
  Reply board_answer(const std::string& path, const std::string& query);
  // The file is sent from disk as it is read, never whole in memory.
  Reply file(const std::string& target);
  Reply not_built();

  asio::io_context& io_;
  tcp::acceptor acceptor_;
  asio::steady_timer pause_;
  PageSession& session_;
  std::string root_;  // canonical, or empty when there is no such folder
  Limits limits_;
  int port_ = 0;
  std::set<std::shared_ptr<PageSocket>> pages_;
  std::list<HttpConnection*> connections_;  // the longest waiting for a head first
  size_t pages_open_ = 0, refused_pages_ = 0;
  std::chrono::steady_clock::time_point last_starved_{};
  // Where the downloads that need the board wait for it.
  std::optional<asio::thread_pool> workers_;
};

}  // namespace sim::web
