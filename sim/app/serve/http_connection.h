// One HTTP connection of vboard serve: requests one after another, until one
// asks for a WebSocket, which it hands to a PageSocket. Each request's head
// has its time; each piece of an answer has its own, so a slow reader that
// keeps reading gets the whole body. Only GET and HEAD are answered, only for
// this machine's host names.
#pragma once
#include <cstdint>
#include <list>
#include <memory>
#include <optional>

#include "app/serve/net.h"
#include "app/serve/requests.h"

namespace sim::web {

class Server;

class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
 public:
  HttpConnection(tcp::socket socket, Server& server) : stream_(std::move(socket)), server_(server) {}
  ~HttpConnection();
  void start();
  // Waiting for a request's head (and so the first to go when room is needed).
  bool reading_head() const { return reading_head_; }
  void close();

 private:
  struct Sending {
    http::response<http::buffer_body> res;
    std::optional<http::response_serializer<http::buffer_body>> sr;
    Reply reply;
    size_t piece = 0;
    uint64_t at = 0, sent = 0, total = 0;
    bool keep_alive = false;
  };

  void read();
  void on_head(beast::error_code ec);
  void respond(Reply reply, bool head, bool keep_alive);
  void send_more();
  void on_sent(beast::error_code ec);
  void done_sending();

  beast::tcp_stream stream_;
  Server& server_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> parser_;
  std::unique_ptr<Sending> out_;
  std::unique_ptr<char[]> chunk_;
  std::list<HttpConnection*>::iterator place_;  // in the server's list, while listed_
  bool listed_ = false, reading_head_ = false, closed_ = false;
};

}  // namespace sim::web
