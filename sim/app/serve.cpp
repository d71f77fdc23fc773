// The HTTP and WebSocket server of vboard serve, on Boost.Beast: header-only,
// in Debian's Boost, and HTTP and WebSocket in one library on one Asio event
// loop. Everything network runs on the main thread; the board runs on a
// thread of its own (page_session.cpp) and hands its messages over by posting
// them to the loop. Only 127.0.0.1 is listened on; only GET and HEAD of the
// web root's files and of the board's downloads are answered; requests that
// name another host, and WebSockets opened by pages from another origin, are
// refused (a page elsewhere cannot reach the board through the browser).
#include "serve.h"

#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>  // before Asio, whose coroutine header needs std::exchange

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "page_session.h"
#include "terminal_view.h"

namespace sim {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr size_t kHeadLimit = 8 * 1024;             // a request's head
constexpr size_t kMessageLimit = 64 * 1024;         // a page's WebSocket message
constexpr size_t kQueueLimit = 16 * 1024 * 1024;    // messages waiting for a page that reads too slowly
constexpr auto kRequestTimeout = std::chrono::seconds(30);

bool hex_digit(char c, int& v) {
  if (c >= '0' && c <= '9') v = c - '0';
  else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
  else return false;
  return true;
}

const char* content_type(const std::string& path) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".json", "application/json"}, {".svg", "image/svg+xml"}, {".png", "image/png"},
      {".ico", "image/x-icon"}, {".woff2", "font/woff2"}, {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"}, {".map", "application/json"},
  };
  const std::string ext = std::filesystem::path(path).extension().string();
  for (const auto& [e, type] : kTypes)
    if (ext == e) return type;
  return "application/octet-stream";
}

std::string html_escaped(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '&') out += "&amp;";
    else if (c == '"') out += "&quot;";
    else out += c;
  }
  return out;
}

// The host part of a Host header or an origin's authority: "localhost" of
// "localhost:8080", "[::1]" of "[::1]:8080".
std::string host_name(std::string authority) {
  if (!authority.empty() && authority[0] == '[') {
    const size_t end = authority.find(']');
    return end == std::string::npos ? authority : authority.substr(0, end + 1);
  }
  const size_t colon = authority.find(':');
  return colon == std::string::npos ? authority : authority.substr(0, colon);
}

bool local_name(const std::string& host) { return host == "127.0.0.1" || host == "localhost" || host == "[::1]"; }

// The board's own names only (a browser sends the name it was given, also
// through an ssh tunnel): a name that a DNS entry points here is not one.
bool local_host(const http::request<http::empty_body>& req) {
  auto it = req.find(http::field::host);
  return it == req.end() || local_name(host_name(std::string(it->value())));
}

// A page of this server, or no browser at all.
bool local_origin(const http::request<http::empty_body>& req) {
  auto it = req.find(http::field::origin);
  if (it == req.end()) return true;
  const std::string origin(it->value());
  const std::string scheme = "http://";
  return origin.rfind(scheme, 0) == 0 && local_name(host_name(origin.substr(scheme.size())));
}

// What a request is answered: status, type and body, and a file name for a download.
struct Reply {
  http::status status = http::status::ok;
  std::string type = "text/plain; charset=utf-8";
  std::string body;
  std::string download;
};

Reply text_reply(http::status s, const std::string& text) {
  Reply r;
  r.status = s;
  r.body = text + "\n";
  return r;
}

class Server;

// One page's WebSocket.
class PageSocket : public std::enable_shared_from_this<PageSocket> {
 public:
  PageSocket(tcp::socket socket, Server& server)
      : ws_(std::move(socket)), server_(server), room_timer_(ws_.get_executor()) {}
  void start(http::request<http::empty_body> req);
  void send(std::shared_ptr<const std::string> msg);

 private:
  void read();
  void read_when_room();
  void write();
  void drop();

  websocket::stream<beast::tcp_stream> ws_;
  Server& server_;
  asio::steady_timer room_timer_;
  beast::flat_buffer buffer_;
  std::deque<std::shared_ptr<const std::string>> queue_;
  size_t queued_ = 0;
  bool writing_ = false, dropped_ = false;
};

// One HTTP connection: requests one after another, until one asks for a WebSocket.
class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
 public:
  HttpConnection(tcp::socket socket, Server& server) : stream_(std::move(socket)), server_(server) {}
  void start() { read(); }

 private:
  void read();
  void on_head(beast::error_code ec);
  void respond(const Reply& reply, bool head, bool keep_alive);
  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

  beast::tcp_stream stream_;
  Server& server_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> parser_;
};

class Server {
 public:
  Server(asio::io_context& io, PageSession& session, std::string root)
      : io_(io), acceptor_(io), session_(session), root_(std::move(root)) {}

  bool listen(int port, std::string& error) {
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
    return true;
  }
  int port() const { return acceptor_.local_endpoint().port(); }

  void accept() {
    acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted) return;
      if (!ec) std::make_shared<HttpConnection>(std::move(socket), *this)->start();
      accept();
    });
  }
  void stop() {
    beast::error_code ignored;
    acceptor_.close(ignored);
    const std::vector<std::shared_ptr<PageSocket>> pages(pages_.begin(), pages_.end());
    for (const auto& p : pages) p->send(nullptr);  // each leaves the set as it closes
    pages_.clear();
  }

  // On the loop's thread.
  void add(const std::shared_ptr<PageSocket>& p) { pages_.insert(p); }
  void remove(const std::shared_ptr<PageSocket>& p) { pages_.erase(p); }
  void send_all(const std::shared_ptr<const std::string>& msg) {
    // A page may go while it is sent to: send to a copy of the set.
    const std::vector<std::shared_ptr<PageSocket>> pages(pages_.begin(), pages_.end());
    for (const auto& p : pages) p->send(msg);
  }

  asio::io_context& io() { return io_; }
  PageSession& session() { return session_; }
  Reply answer(const http::request<http::empty_body>& req);

 private:
  Reply file(const std::string& target);
  Reply not_built();

  asio::io_context& io_;
  tcp::acceptor acceptor_;
  PageSession& session_;
  std::string root_;  // canonical, or empty when there is no such folder
  std::set<std::shared_ptr<PageSocket>> pages_;
};

void HttpConnection::read() {
  parser_.emplace();
  parser_->header_limit(kHeadLimit);
  parser_->body_limit(0);
  stream_.expires_after(kRequestTimeout);
  http::async_read_header(stream_, buffer_, *parser_,
                          [self = shared_from_this()](beast::error_code ec, size_t) { self->on_head(ec); });
}

void HttpConnection::on_head(beast::error_code ec) {
  if (ec == http::error::end_of_stream || ec == asio::error::operation_aborted || ec == beast::error::timeout ||
      ec == asio::error::connection_reset || ec == asio::error::eof) {
    close();
    return;
  }
  if (ec == http::error::header_limit) {
    respond(text_reply(http::status::request_header_fields_too_large, "The request's head is over 8 KiB."), false,
            false);
    return;
  }
  if (ec) {
    respond(text_reply(http::status::bad_request, "Bad request."), false, false);
    return;
  }
  http::request<http::empty_body>& req = parser_->get();
  if (!local_host(req)) {
    respond(text_reply(http::status::forbidden, "This board answers to 127.0.0.1 and localhost only."), false, false);
    return;
  }
  const std::string target(req.target());
  if (websocket::is_upgrade(req) && target == "/ws") {
    if (!local_origin(req)) {
      respond(text_reply(http::status::forbidden, "Pages of another site cannot open the board's WebSocket."),
              false, false);
      return;
    }
    stream_.expires_never();
    std::make_shared<PageSocket>(stream_.release_socket(), server_)->start(parser_->release());
    return;
  }
  const bool head = req.method() == http::verb::head;
  if (req.method() != http::verb::get && !head) {
    Reply r = text_reply(http::status::method_not_allowed, "Only GET and HEAD are answered here.");
    respond(r, false, false);
    return;
  }
  // A GET with a body is not one this server knows.
  if ((req.has_content_length() && req[http::field::content_length] != "0") || req.chunked()) {
    respond(text_reply(http::status::bad_request, "A GET takes no body."), false, false);
    return;
  }
  respond(server_.answer(req), head, req.keep_alive());
}

void HttpConnection::respond(const Reply& reply, bool head, bool keep_alive) {
  auto res = std::make_shared<http::response<http::string_body>>(reply.status, 11);
  res->set(http::field::server, "vboard");
  res->set(http::field::content_type, reply.type);
  res->set(http::field::cache_control, "no-cache");
  res->set("X-Content-Type-Options", "nosniff");
  if (reply.status == http::status::method_not_allowed) res->set(http::field::allow, "GET, HEAD");
  if (!reply.download.empty())
    res->set(http::field::content_disposition, "attachment; filename=\"" + reply.download + "\"");
  res->keep_alive(keep_alive);
  res->content_length(reply.body.size());
  if (!head) res->body() = reply.body;
  auto self = shared_from_this();
  // A HEAD answer has the length of the body it leaves out.
  auto sr = std::make_shared<http::response_serializer<http::string_body>>(*res);
  if (head) sr->split(true);
  auto done = [self, res, sr, keep_alive](beast::error_code ec, size_t) {
    if (ec || !keep_alive) {
      self->close();
      return;
    }
    self->read();
  };
  if (head) http::async_write_header(stream_, *sr, done);
  else http::async_write(stream_, *sr, done);
}

void PageSocket::start(http::request<http::empty_body> req) {
  ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  ws_.set_option(websocket::stream_base::decorator(
      [](websocket::response_type& res) { res.set(http::field::server, "vboard"); }));
  ws_.read_message_max(kMessageLimit);
  ws_.text(true);
  ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) {
    if (ec) return;
    self->server_.add(self);
    for (const std::string& m : self->server_.session().greeting())
      if (!m.empty()) self->send(std::make_shared<const std::string>(m));
    self->read();
  });
}

void PageSocket::read() {
  ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, size_t) {
    if (ec) {
      // Closed, gone, cut off mid-frame, or a message over the limit (which
      // Beast answers with a close of its own).
      self->drop();
      return;
    }
    if (!self->ws_.got_text())
      self->server_.session().ignore_message(self.get(), "a binary message (the pages send text)");
    else
      self->server_.session().take_message(beast::buffers_to_string(self->buffer_.data()), self.get());
    self->buffer_.consume(self->buffer_.size());
    self->read_when_room();
  });
}

// The next message is read once the board has room for it; meanwhile the
// page's messages wait in its socket, and TCP slows the page down.
void PageSocket::read_when_room() {
  if (dropped_) return;
  if (server_.session().has_room(this)) {
    read();
    return;
  }
  room_timer_.expires_after(std::chrono::milliseconds(2));
  room_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
    if (!ec) self->read_when_room();
  });
}

// A null message closes the socket (the server is stopping).
void PageSocket::send(std::shared_ptr<const std::string> msg) {
  if (dropped_) return;
  if (!msg) {
    drop();
    return;
  }
  queued_ += msg->size();
  if (queued_ > kQueueLimit) {
    std::fprintf(stderr, "vboard: a page that reads too slowly was closed\n");
    drop();
    return;
  }
  queue_.push_back(std::move(msg));
  if (!writing_) write();
}

void PageSocket::write() {
  writing_ = true;
  ws_.async_write(asio::buffer(*queue_.front()), [self = shared_from_this()](beast::error_code ec, size_t) {
    if (ec) {
      self->drop();
      return;
    }
    self->queued_ -= self->queue_.front()->size();
    self->queue_.pop_front();
    if (self->queue_.empty() || self->dropped_) self->writing_ = false;
    else self->write();
  });
}

void PageSocket::drop() {
  if (dropped_) return;
  dropped_ = true;
  queue_.clear();
  room_timer_.cancel();
  beast::error_code ignored;
  beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
  beast::get_lowest_layer(ws_).close();
  server_.session().page_left(this);
  server_.remove(shared_from_this());
}

Reply Server::not_built() {
  Reply r;
  r.type = "text/html; charset=utf-8";
  const std::string where = root_.empty() ? std::string("the web folder") : root_;
  r.body = "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>vboard</title></head><body>\n"
           "<h1>The board's page has not been built</h1>\n"
           "<p>vboard serves the page from " + html_escaped(where) + ", which has no index.html.\n"
           "Build it with <code>make host</code> (or <code>cmake --build --preset host</code>), which\n"
           "builds the front-end of web/ with npm, or start <code>vboard serve --web-root DIR</code>\n"
           "with a folder that holds a built front-end.</p>\n"
           "<p>The board runs meanwhile: <a href=\"/screenshot.png\">its LCD now</a>,\n"
           "<a href=\"/session.vcd\">the VCD of the session</a>,\n"
           "<a href=\"/scenario.yaml\">the session as a scenario</a>.</p>\n</body></html>\n";
  return r;
}

Reply Server::file(const std::string& target) {
  std::string path;
  int status = 404;
  if (root_.empty() || !resolve_web_path(root_, target, path, status)) {
    if (status == 400) return text_reply(http::status::bad_request, "Bad path.");
    const std::string p = target.substr(0, target.find('?'));
    if (p == "/" || p == "/index.html") return not_built();
    return text_reply(http::status::not_found, "Not found.");
  }
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  if (!f && !f.eof()) return text_reply(http::status::not_found, "Not found.");
  Reply r;
  r.type = content_type(path);
  r.body = s.str();
  return r;
}

Reply Server::answer(const http::request<http::empty_body>& req) {
  const std::string target(req.target());
  const size_t q = target.find('?');
  const std::string path = target.substr(0, q);
  const std::string query = q == std::string::npos ? std::string() : target.substr(q + 1);
  if (path == "/ws") return text_reply(http::status::upgrade_required, "This is the board's WebSocket.");
  if (path == "/screenshot.png") {
    int scale = 4;
    if (!query.empty()) {
      const std::string v = query.rfind("scale=", 0) == 0 ? query.substr(6) : std::string();
      const bool digits = !v.empty() && v.size() <= 2 && std::all_of(v.begin(), v.end(), ::isdigit);
      scale = digits ? std::stoi(v) : 0;
      if (scale < 1 || scale > 16) return text_reply(http::status::bad_request, "scale: a whole number from 1 to 16.");
    }
    Reply r;
    std::string error;
    if (!session_.screenshot_png(scale, r.body, error))
      return text_reply(http::status::internal_server_error, "No screenshot: " + error);
    r.type = "image/png";
    return r;
  }
  if (path == "/session.vcd") {
    Reply r;
    std::string error;
    if (!session_.session_vcd(r.body, error))
      return text_reply(http::status::service_unavailable, "No VCD: " + error);
    r.download = "session.vcd";
    return r;
  }
  if (path == "/scenario.yaml") {
    Reply r;
    if (!session_.scenario_yaml(r.body)) return text_reply(http::status::service_unavailable, "The board has stopped.");
    r.type = "text/yaml; charset=utf-8";
    r.download = "session.yaml";
    return r;
  }
  return file(target);
}

// The folder of the running program.
std::string program_dir() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  buf[n] = '\0';
  return std::filesystem::path(buf).parent_path().string();
}

// A private folder for the session's VCD file, removed at the end.
struct SessionDir {
  std::string path;
  bool make() {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vboard-XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) return false;
    path = templ;
    return true;
  }
  ~SessionDir() {
    if (path.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

}  // namespace

bool resolve_web_path(const std::string& root, const std::string& target, std::string& file, int& status) {
  status = 400;
  const std::string raw = target.substr(0, target.find('?'));
  if (raw.empty() || raw[0] != '/') return false;
  std::string path;
  for (size_t i = 0; i < raw.size(); i++) {
    if (raw[i] != '%') {
      path += raw[i];
      continue;
    }
    int hi, lo;
    if (i + 2 >= raw.size() || !hex_digit(raw[i + 1], hi) || !hex_digit(raw[i + 2], lo)) return false;
    path += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  if (path.find('\0') != std::string::npos) return false;
  status = 404;
  std::string relative;
  size_t start = 1;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    const std::string segment = path.substr(start, slash - start);
    if (segment == "." || segment == ".." || segment.find('\\') != std::string::npos) return false;
    if (segment.empty() && slash != path.size()) return false;  // "//": no absolute paths inside
    if (!segment.empty()) relative += (relative.empty() ? "" : "/") + segment;
    start = slash + 1;
  }
  if (relative.empty()) relative = "index.html";
  // The file itself, every link followed, must lie inside the root.
  char real[PATH_MAX];
  if (realpath((root + "/" + relative).c_str(), real) == nullptr) return false;
  const std::string canonical = real;
  if (canonical.size() <= root.size() || canonical.compare(0, root.size(), root) != 0 ||
      canonical[root.size()] != '/')
    return false;
  struct stat st;
  if (stat(real, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  file = canonical;
  return true;
}

int serve(const ServeArgs& args) {
  std::string root = args.web_root.empty() ? program_dir() + "/../web" : args.web_root;
  char real[PATH_MAX];
  root = realpath(root.c_str(), real) != nullptr ? std::string(real) : std::string();
  if (!args.web_root.empty() && root.empty()) {
    std::fprintf(stderr, "vboard: --web-root %s: there is no such folder\n", args.web_root.c_str());
    return 2;
  }

  SessionDir dir;
  if (!dir.make()) {
    std::fprintf(stderr, "vboard: cannot make a folder for the session's VCD file\n");
    return 2;
  }
  asio::io_context io(1);
  PageSession session(args, dir.path + "/session.vcd");
  Server server(io, session, root);
  std::string error;
  if (!server.listen(args.port, error)) {
    std::fprintf(stderr, "vboard: %s\n", error.c_str());
    return 2;
  }
  if (!session.start()) return 2;
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
  std::printf("vboard: the board is at %s\n", url.c_str());
  std::fflush(stdout);

  // Ctrl-C, SIGTERM and a hang-up end the board's loop, which ends the server's.
  signal(SIGPIPE, SIG_IGN);
  install_signals(args.show);
  session.set_address(url);
  session.set_sender([&server](std::shared_ptr<const std::string> msg) {
    asio::post(server.io(), [&server, msg] { server.send_all(msg); });
  });
  server.accept();
  int status = 0;
  std::thread board([&] {
    // The signals that end the program are the network thread's to take.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    status = session.run();
    io.stop();
  });
  io.run();
  session.stop();
  board.join();
  server.stop();
  return status;
}

}  // namespace sim
