// The server of vboard serve; see server.h.
#include "app/serve/server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "app/serve/serve.h"

namespace sim::web {

namespace {

// These errors mean that the system is short of something, not that one connection failed, so
// accept() waits or makes room before it tries again.
bool out_of_descriptors(const beast::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system ||
         ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
}

}  // namespace

Server::Server(asio::io_context& io, PageSession& session, std::string root, const Limits& limits)
    : io_(io), acceptor_(io), pause_(io), session_(session), root_(std::move(root)), limits_(limits) {
  // The signals that end the program are the network thread's to take, not
  // the workers' (they start with the signals blocked here).
  sigset_t set, saved;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGWINCH);
  pthread_sigmask(SIG_BLOCK, &set, &saved);
  // New threads inherit the signal mask of the thread that makes them, so the pool has to be
  // created between the two mask calls. The optional member allows this, as it stays empty until
  // here.
  workers_.emplace(2);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

// Each step runs only if the ones before it succeeded, so ec keeps the first failure.
bool Server::listen(int port, std::string& error) {
  beast::error_code ec;
  const tcp::endpoint at(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
  acceptor_.open(at.protocol(), ec);
  if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor_.bind(at, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec == asio::error::address_in_use) {
    error = "cannot serve on 127.0.0.1:" + std::to_string(port) +
            ": the port is in use (choose another with --port N, or --port 0 for any free one)";
    return false;
  }
  if (ec) {
    error = "cannot serve on 127.0.0.1:" + std::to_string(port) + ": " + ec.message();
    return false;
  }
  // Read back from the socket because with port 0 the kernel has chosen the number.
  port_ = acceptor_.local_endpoint().port();
  return true;
}

// One accept, wait or pause is pending at a time: each way through the handler starts exactly one
// successor, except after an abort, which ends the chain. An error other than a shortage drops
// that connection and accepting goes on.
void Server::accept() {
  acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted) return;
    if (out_of_descriptors(ec)) {
      const auto now = std::chrono::steady_clock::now();
      // Retries may fail many times in a row, so the message is held to one a minute.
      if (now - last_starved_ > std::chrono::seconds(60)) {
        last_starved_ = now;
        std::fprintf(stderr, "vboard: no file descriptor for a new connection (%s); connections wait\n",
                     ec.message().c_str());
      }
      if (!someone_waits()) {
        acceptor_.async_wait(tcp::acceptor::wait_read, [this](beast::error_code e) {
          if (e != asio::error::operation_aborted) accept();
        });
        return;
      }
      if (close_idle()) {
        accept();
        return;
      }
      pause_.expires_after(kAcceptPause);
      pause_.async_wait([this](beast::error_code e) {
        if (e != asio::error::operation_aborted) accept();
      });
      return;
    }
    if (!ec) admit(std::move(socket));
    accept();
  });
}

// Accepting ends first so that no connection joins while the others are closed. Both sets are
// copied because closing a member may take it out of the set being walked. The join comes last and
// waits for answers the workers still have in hand, which use this server and its session.
void Server::stop() {
  beast::error_code ignored;
  acceptor_.close(ignored);
  pause_.cancel();
  const std::vector<std::shared_ptr<PageSocket>> pages(pages_.begin(), pages_.end());
  for (const auto& p : pages) p->send(nullptr);  // each leaves the set as it closes
  pages_.clear();
  const std::vector<HttpConnection*> open(connections_.begin(), connections_.end());
  for (HttpConnection* c : open) c->close();
  workers_->join();
}

void Server::send_all(const std::shared_ptr<const std::string>& msg) {
  // A page may go while it is sent to: send to a copy of the set.
  const std::vector<std::shared_ptr<PageSocket>> pages(pages_.begin(), pages_.end());
  for (const auto& p : pages) p->send(msg);
}

void Server::admit(tcp::socket socket) {
  // Pages being refused count here along with the HTTP connections; admitted pages have their own
  // limit. With a limit of 64, 60 connections and 4 refused pages reach it, and the newcomer gets
  // in only if an idle connection can be closed.
  if (connections_.size() + refused_pages_ >= limits_.connections && !close_idle()) {
    beast::error_code ignored;
    socket.close(ignored);  // every connection is busy with an answer: this one is refused
    return;
  }
  // The server keeps only a raw pointer in its list, so the connection has to hold itself alive
  // after start() returns.
  std::make_shared<HttpConnection>(std::move(socket), *this)->start();
}

// A poll with a zero timeout looks at the queue without blocking the loop and without taking a
// connection, so it needs no free descriptor.
bool Server::someone_waits() {
  pollfd p{acceptor_.native_handle(), POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

// enlist and requeue both put a connection at the end, so the first one found reading a head has
// waited longest. The loop returns right after close(), since closing may unlist the connection
// and invalidate the iterator.
bool Server::close_idle() {
  for (HttpConnection* c : connections_) {
    if (c->reading_head()) {
      c->close();
      return true;
    }
  }
  return false;
}

Reply Server::not_built() {
  const std::string where = root_.empty() ? std::string("the web folder") : root_;
  return html_reply(
      "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>vboard</title></head><body>\n"
      "<h1>The board's page has not been built</h1>\n"
      "<p>vboard serves the page from " +
      html_escaped(where) +
      ", which has no index.html.\n"
      "Build it with <code>make host</code> (or <code>cmake --build --preset host</code>), which\n"
      "builds the front-end of web/ with npm, or start <code>vboard serve --web-root DIR</code>\n"
      "with a folder that holds a built front-end.</p>\n"
      "<p>The board runs meanwhile: <a href=\"/screenshot.png\">its LCD now</a>,\n"
      "<a href=\"/session.vcd\">the VCD of the session</a>,\n"
      "<a href=\"/scenario.yaml\">the session as a scenario</a>.</p>\n</body></html>\n");
}

Reply Server::file(const std::string& target) {
  std::string path;
  int status = 404;
  // With no root, resolve_web_path is not called and the initial 404 stands.
  if (root_.empty() || !resolve_web_path(root_, target, path, status)) {
    if (status == 400) return text_reply(http::status::bad_request, "Bad path.");
    const std::string p = target.substr(0, target.find('?'));
    // Only the front page gets the explanation; any other absent file is a plain 404.
    if (p == "/" || p == "/index.html") return not_built();
    return text_reply(http::status::not_found, "Not found.");
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // Running out of descriptors passes, so it is answered with 503 and not with a 404 that would
  // deny the file exists.
  if (fd < 0 && (errno == EMFILE || errno == ENFILE))
    return text_reply(http::status::service_unavailable, "The server has too many files open; try again.");
  if (fd < 0) return text_reply(http::status::not_found, "Not found.");
  struct stat st;
  // The path was checked before it was opened and may name something else by now, so the open
  // descriptor itself is checked again.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return text_reply(http::status::not_found, "Not found.");
  }
  Reply r;
  r.type = content_type(path);
  // The length is fixed at the size found now, and the descriptor is handed on open for the reply
  // to read from.
  r.body.emplace_back(fd, 0, static_cast<uint64_t>(st.st_size));
  return r;
}

Reply Server::board_answer(const std::string& path, const std::string& query) {
  if (path == "/screenshot.png") {
    int scale = 4;
    if (!query.empty()) {
      const std::string v = query.rfind("scale=", 0) == 0 ? query.substr(6) : std::string();
      const bool digits = !v.empty() && v.size() <= 2 && std::all_of(v.begin(), v.end(), ::isdigit);
      // Anything malformed becomes 0 and fails the same range test as a real 0. "scale=8" gives 8,
      // and "scale=8&x=1" is refused, as the rest after the '=' is longer than two characters.
      // That length also keeps stoi in range.
      scale = digits ? std::stoi(v) : 0;
      if (scale < 1 || scale > 16) return text_reply(http::status::bad_request, "scale: a whole number from 1 to 16.");
    }
    Reply r;
    std::string png, error;
    if (!session_.screenshot_png(scale, png, error))
      return text_reply(http::status::internal_server_error, "No screenshot: " + error);
    r.type = "image/png";
    r.body.emplace_back(std::move(png));
    return r;
  }
  if (path == "/session.vcd") {
    Reply r;
    std::string error;
    if (!session_.session_vcd(r.body, error)) return text_reply(http::status::service_unavailable, "No VCD: " + error);
    r.download = "session.vcd";
    return r;
  }
  // answer() sends only three paths here, so what remains is the scenario.
  Reply r;
  std::string yaml;
  if (!session_.scenario_yaml(yaml))
    return text_reply(http::status::service_unavailable, "The board does not answer (it has stopped, or is held up).");
  r.type = "text/yaml; charset=utf-8";
  r.download = "session.yaml";
  r.body.emplace_back(std::move(yaml));
  return r;
}

// done may run before this returns, as it does for files and for /ws, or later from the loop once
// a worker has finished.
void Server::answer(const http::request<http::empty_body>& req, std::function<void(Reply)> done) {
  const std::string target(req.target());
  const size_t q = target.find('?');
  const std::string path = target.substr(0, q);
  const std::string query = q == std::string::npos ? std::string() : target.substr(q + 1);
  if (path == "/ws") return done(text_reply(http::status::upgrade_required, "This is the board's WebSocket."));
  if (path != "/screenshot.png" && path != "/session.vcd" && path != "/scenario.yaml") return done(file(target));
  asio::post(*workers_, [this, path, query, done = std::move(done)] {
    // The reply is shared because the handler's captures are const: through the pointer it can
    // still be moved into done instead of copied. Posting to io_ brings that call back to the
    // loop's thread.
    auto reply = std::make_shared<Reply>(board_answer(path, query));
    asio::post(io_, [reply, done] { done(std::move(*reply)); });
  });
}

}  // namespace sim::web
