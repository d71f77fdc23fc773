// The HTTP and WebSocket server of vboard serve, on Boost.Beast: header-only,
// in Debian's Boost, and HTTP and WebSocket in one library on one Asio event
// loop. Everything network runs on the main thread; the board runs on a
// thread of its own (page_session.cpp) and hands its messages over by posting
// them to the loop. Only 127.0.0.1 is listened on; only GET and HEAD of the
// web root's files and of the board's downloads are answered; requests that
// name another host, and WebSockets opened by pages from another origin, are
// refused (a page elsewhere cannot reach the board through the browser).
#include "app/serve/serve.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>  // before Asio, whose coroutine header needs std::exchange

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "app/serve/page_session.h"
#include "app/terminal/signals.h"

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
constexpr size_t kChunk = 64 * 1024;                // an answer's body goes out in pieces of this size
constexpr auto kAcceptPause = std::chrono::milliseconds(100);  // before accepting again without descriptors
constexpr auto kRefusalWait = std::chrono::seconds(5);         // for a refused page's answer to the close

// What the server allows itself. The caps keep the descriptors in use below
// the process's limit: every connection is a socket, and one sending a
// download also holds its files (two for the VCD).
struct Limits {
  size_t connections = 256;  // HTTP connections, pages refused and closing among them
  size_t pages = 64;         // pages open
  std::chrono::milliseconds head{10000};   // to send a request's head (also the wait for the next request)
  std::chrono::milliseconds send{30000};   // for each piece of an answer to be taken
  std::chrono::milliseconds page{60000};   // a page that sends nothing, pings answered included, is closed
  Time vcd_window = seconds(600);          // the session's VCD: the last 10 to 5 virtual minutes
};

// The caps for a limit of descriptors: 64 for the rest of the program (the
// board's files, the terminal, the event loop), an eighth of what is left
// for pages, three for each connection.
void fit_caps(Limits& l) {
  rlimit r{};
  uint64_t limit = 1 << 20;
  if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur != RLIM_INFINITY) limit = r.rlim_cur;
  const uint64_t budget = limit > 64 ? limit - 64 : 0;
  l.pages = static_cast<size_t>(std::clamp<uint64_t>(budget / 8, 1, 64));
  l.connections = static_cast<size_t>(std::clamp<uint64_t>((budget - std::min<uint64_t>(budget, l.pages)) / 3, 2, 256));
}

// Tests shorten the server's times with VBOARD_SERVE_LIMITS, like
// "head=1,send=2,page=2,vcd_window=20": seconds, the window in virtual seconds.
bool read_test_limits(const char* text, Limits& l, std::string& error) {
  std::string rest = text;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    const std::string item = rest.substr(0, comma);
    rest = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
    const size_t eq = item.find('=');
    const std::string key = item.substr(0, eq), value = eq == std::string::npos ? std::string() : item.substr(eq + 1);
    char* end = nullptr;
    const double v = value.empty() ? 0 : std::strtod(value.c_str(), &end);
    if (value.empty() || *end != '\0' || !(v > 0 && v <= 1e6)) {
      error = "bad VBOARD_SERVE_LIMITS item '" + item + "' (like head=10,send=30,page=60,vcd_window=600; seconds)";
      return false;
    }
    const std::chrono::milliseconds ms(static_cast<int64_t>(v * 1000 + 0.5));
    if (key == "head") l.head = ms;
    else if (key == "send") l.send = ms;
    else if (key == "page") l.page = ms;
    else if (key == "vcd_window") l.vcd_window = seconds(v);
    else {
      error = "bad VBOARD_SERVE_LIMITS item '" + item + "' (head, send, page or vcd_window)";
      return false;
    }
  }
  return true;
}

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

// An authority of this machine, as a Host header or an origin carries it: the
// host exactly 127.0.0.1, localhost or [::1], then nothing or a colon and the
// port's digits; no user, no path, nothing else. port: the one given, or 80.
bool local_authority(const std::string& text, int& port) {
  static const char* const kNames[] = {"127.0.0.1", "localhost", "[::1]"};
  for (const char* name : kNames) {
    const size_t n = std::strlen(name);
    if (text.compare(0, n, name) != 0) continue;
    if (text.size() == n) {
      port = 80;
      return true;
    }
    const std::string digits = text.substr(n + 1);
    if (text[n] != ':' || digits.empty() || digits.size() > 5 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    port = std::stoi(digits);
    return port <= 65535;
  }
  return false;
}

// The board's own names only (a browser sends the name it was given, also
// through an ssh tunnel): a name that a DNS entry points here is not one.
// host_port: the Host header's port, 0 without the header.
bool local_host(const http::request<http::empty_body>& req, int& host_port) {
  host_port = 0;
  auto it = req.find(http::field::host);
  return it == req.end() || local_authority(std::string(it->value()), host_port);
}

// A page of this server, or no browser at all: an origin "http://" and an
// authority of this machine on the port the server listens on, or on the
// port the browser reached it by (an ssh tunnel's other end).
bool local_origin(const http::request<http::empty_body>& req, int server_port, int host_port) {
  const size_t n = req.count(http::field::origin);
  if (n == 0) return true;
  if (n > 1) return false;
  const std::string origin(req[http::field::origin]);
  const std::string scheme = "http://";
  int port = 0;
  return origin.compare(0, scheme.size(), scheme) == 0 && local_authority(origin.substr(scheme.size()), port) &&
         (port == server_port || port == host_port);
}

// What a request is answered: status, type, the body as pieces of text and
// of open files, and a file name for a download.
struct Reply {
  http::status status = http::status::ok;
  std::string type = "text/plain; charset=utf-8";
  std::vector<FilePiece> body;
  std::string download;
};

Reply text_reply(http::status s, const std::string& text) {
  Reply r;
  r.status = s;
  r.body.emplace_back(text + "\n");
  return r;
}

Reply html_reply(std::string html) {
  Reply r;
  r.type = "text/html; charset=utf-8";
  r.body.emplace_back(std::move(html));
  return r;
}

bool out_of_descriptors(const beast::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system ||
         ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
}

class Server;

// One page's WebSocket. A page over the cap is accepted only to be closed
// with the reason, which a browser shows and a person can act on.
class PageSocket : public std::enable_shared_from_this<PageSocket> {
 public:
  PageSocket(tcp::socket socket, Server& server, bool refused);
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
  bool refused_;
  beast::flat_buffer buffer_;
  std::deque<std::shared_ptr<const std::string>> queue_;
  size_t queued_ = 0;
  bool writing_ = false, dropped_ = false;
};

// One HTTP connection: requests one after another, until one asks for a
// WebSocket. Each request's head has its time; each piece of an answer has
// its own, so a slow reader that keeps reading gets the whole body.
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

class Server {
 public:
  Server(asio::io_context& io, PageSession& session, std::string root, const Limits& limits)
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
    workers_.emplace(2);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  }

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
    port_ = acceptor_.local_endpoint().port();
    return true;
  }
  int port() const { return port_; }

  // Without a descriptor for it, a connection waits in the kernel's queue: an
  // idle one of ours makes room for it at once, or the accepting pauses
  // briefly (accepting again at once would only fail again, at full speed).
  // The kernel refuses an accept without a free descriptor even when nobody
  // is waiting: then the server waits for someone to come.
  void accept() {
    acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted) return;
      if (out_of_descriptors(ec)) {
        const auto now = std::chrono::steady_clock::now();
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
  void stop() {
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

  // On the loop's thread.
  void add(const std::shared_ptr<PageSocket>& p) { pages_.insert(p); }
  void remove(const std::shared_ptr<PageSocket>& p) { pages_.erase(p); }
  void send_all(const std::shared_ptr<const std::string>& msg) {
    // A page may go while it is sent to: send to a copy of the set.
    const std::vector<std::shared_ptr<PageSocket>> pages(pages_.begin(), pages_.end());
    for (const auto& p : pages) p->send(msg);
  }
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
  void admit(tcp::socket socket) {
    if (connections_.size() + refused_pages_ >= limits_.connections && !close_idle()) {
      beast::error_code ignored;
      socket.close(ignored);  // every connection is busy with an answer: this one is refused
      return;
    }
    std::make_shared<HttpConnection>(std::move(socket), *this)->start();
  }
  bool someone_waits() {
    pollfd p{acceptor_.native_handle(), POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
  }
  // Closes the connection that has waited longest for a request's head.
  bool close_idle() {
    for (HttpConnection* c : connections_) {
      if (c->reading_head()) {
        c->close();
        return true;
      }
    }
    return false;
  }
  Reply board_answer(const std::string& path, const std::string& query);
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

HttpConnection::~HttpConnection() {
  if (listed_) server_.unlist(place_);
}

void HttpConnection::start() {
  place_ = server_.enlist(this);
  listed_ = true;
  read();
}

void HttpConnection::close() {
  if (listed_) server_.unlist(place_);
  listed_ = false;
  reading_head_ = false;
  if (closed_) return;
  closed_ = true;
  beast::error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
  stream_.close();
}

void HttpConnection::read() {
  if (closed_) return;
  parser_.emplace();
  parser_->header_limit(kHeadLimit);
  parser_->body_limit(0);
  reading_head_ = true;
  server_.requeue(place_);
  stream_.expires_after(server_.limits().head);
  http::async_read_header(stream_, buffer_, *parser_,
                          [self = shared_from_this()](beast::error_code ec, size_t) { self->on_head(ec); });
}

void HttpConnection::on_head(beast::error_code ec) {
  reading_head_ = false;
  if (closed_ || ec == http::error::end_of_stream || ec == asio::error::operation_aborted ||
      ec == beast::error::timeout || ec == asio::error::connection_reset || ec == asio::error::eof) {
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
  if (req.count(http::field::host) > 1) {
    respond(text_reply(http::status::bad_request, "A request names one Host."), false, false);
    return;
  }
  int host_port = 0;
  if (!local_host(req, host_port)) {
    respond(text_reply(http::status::forbidden, "This board answers to 127.0.0.1 and localhost only."), false, false);
    return;
  }
  const std::string target(req.target());
  if (websocket::is_upgrade(req) && target == "/ws") {
    if (!local_origin(req, server_.port(), host_port)) {
      respond(text_reply(http::status::forbidden, "Pages of another site cannot open the board's WebSocket."),
              false, false);
      return;
    }
    stream_.expires_never();
    if (listed_) server_.unlist(place_);
    listed_ = false;
    closed_ = true;  // the socket is the page's now
    std::make_shared<PageSocket>(stream_.release_socket(), server_, !server_.room_for_page())
        ->start(parser_->release());
    return;
  }
  const bool head = req.method() == http::verb::head;
  if (req.method() != http::verb::get && !head) {
    Reply r = text_reply(http::status::method_not_allowed, "Only GET and HEAD are answered here.");
    respond(std::move(r), false, false);
    return;
  }
  // A GET with a body is not one this server knows.
  if ((req.has_content_length() && req[http::field::content_length] != "0") || req.chunked()) {
    respond(text_reply(http::status::bad_request, "A GET takes no body."), false, false);
    return;
  }
  stream_.expires_never();  // while the answer is worked out
  const bool keep_alive = req.keep_alive();
  server_.answer(req, [self = shared_from_this(), head, keep_alive](Reply r) {
    self->respond(std::move(r), head, keep_alive);
  });
}

void HttpConnection::respond(Reply reply, bool head, bool keep_alive) {
  if (closed_) return;
  out_ = std::make_unique<Sending>();
  Sending& o = *out_;
  o.reply = std::move(reply);
  o.keep_alive = keep_alive;
  for (const FilePiece& p : o.reply.body) o.total += p.length();
  http::response<http::buffer_body>& res = o.res;
  res.result(o.reply.status);
  res.version(11);
  res.set(http::field::server, "vboard");
  res.set(http::field::content_type, o.reply.type);
  res.set(http::field::cache_control, "no-cache");
  res.set("X-Content-Type-Options", "nosniff");
  if (o.reply.status == http::status::method_not_allowed) res.set(http::field::allow, "GET, HEAD");
  if (!o.reply.download.empty())
    res.set(http::field::content_disposition, "attachment; filename=\"" + o.reply.download + "\"");
  res.keep_alive(keep_alive);
  // A HEAD answer has the length of the body it leaves out.
  res.content_length(o.total);
  res.body().data = nullptr;
  res.body().size = 0;
  res.body().more = !head && o.total > 0;
  o.sr.emplace(res);
  if (head) {
    o.sr->split(true);
    stream_.expires_after(server_.limits().send);
    http::async_write_header(stream_, *o.sr, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) self->close();
      else self->done_sending();
    });
    return;
  }
  send_more();
}

// The head and the next piece of the body, with time for that piece alone.
void HttpConnection::send_more() {
  Sending& o = *out_;
  size_t n = 0;
  if (o.total > 0 && !chunk_) chunk_ = std::make_unique<char[]>(kChunk);
  while (n == 0 && o.piece < o.reply.body.size()) {
    const FilePiece& p = o.reply.body[o.piece];
    const long got = p.read(o.at, chunk_.get(), kChunk);
    if (got < 0 || (got == 0 && o.at < p.length())) {
      close();  // a file that cannot be read (or has shrunk) cuts the answer short
      return;
    }
    if (got == 0) {
      o.piece++;
      o.at = 0;
      continue;
    }
    n = static_cast<size_t>(got);
    o.at += n;
  }
  o.sent += n;
  o.res.body().data = n == 0 ? nullptr : chunk_.get();
  o.res.body().size = n;
  o.res.body().more = o.sent < o.total;
  stream_.expires_after(server_.limits().send);
  http::async_write(stream_, *o.sr, [self = shared_from_this()](beast::error_code ec, size_t) { self->on_sent(ec); });
}

void HttpConnection::on_sent(beast::error_code ec) {
  if (ec == http::error::need_buffer) ec = {};
  if (ec || closed_) {
    close();
    return;
  }
  if (!out_->sr->is_done()) send_more();
  else done_sending();
}

void HttpConnection::done_sending() {
  const bool keep_alive = out_->keep_alive;
  out_.reset();  // the files it read from are closed
  chunk_.reset();
  if (!keep_alive) close();
  else read();
}

PageSocket::PageSocket(tcp::socket socket, Server& server, bool refused)
    : ws_(std::move(socket)), server_(server), room_timer_(ws_.get_executor()), refused_(refused) {
  server_.page_opened(refused_);
}

void PageSocket::start(http::request<http::empty_body> req) {
  // A page that has sent nothing, not even the answer to a ping, for the
  // page time is gone (a browser answers pings by itself, in the background
  // too); pings go out after half of it.
  websocket::stream_base::timeout timeout = websocket::stream_base::timeout::suggested(beast::role_type::server);
  timeout.idle_timeout = server_.limits().page;
  timeout.keep_alive_pings = true;
  ws_.set_option(timeout);
  ws_.set_option(websocket::stream_base::decorator(
      [](websocket::response_type& res) { res.set(http::field::server, "vboard"); }));
  ws_.read_message_max(kMessageLimit);
  ws_.text(true);
  ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) {
    if (ec) {
      self->drop();
      return;
    }
    if (self->refused_) {
      websocket::stream_base::timeout t = websocket::stream_base::timeout::suggested(beast::role_type::server);
      t.handshake_timeout = kRefusalWait;
      self->ws_.set_option(t);
      self->ws_.async_close(websocket::close_reason(websocket::close_code::try_again_later, self->server_.refusal()),
                            [self](beast::error_code) { self->drop(); });
      return;
    }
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
  server_.page_closed(refused_);
  if (refused_) return;
  server_.session().page_left(this);
  server_.remove(shared_from_this());
}

Reply Server::not_built() {
  const std::string where = root_.empty() ? std::string("the web folder") : root_;
  return html_reply(
      "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>vboard</title></head><body>\n"
      "<h1>The board's page has not been built</h1>\n"
      "<p>vboard serves the page from " + html_escaped(where) + ", which has no index.html.\n"
      "Build it with <code>make host</code> (or <code>cmake --build --preset host</code>), which\n"
      "builds the front-end of web/ with npm, or start <code>vboard serve --web-root DIR</code>\n"
      "with a folder that holds a built front-end.</p>\n"
      "<p>The board runs meanwhile: <a href=\"/screenshot.png\">its LCD now</a>,\n"
      "<a href=\"/session.vcd\">the VCD of the session</a>,\n"
      "<a href=\"/scenario.yaml\">the session as a scenario</a>.</p>\n</body></html>\n");
}

// The file is sent from disk as it is read, never whole in memory.
Reply Server::file(const std::string& target) {
  std::string path;
  int status = 404;
  if (root_.empty() || !resolve_web_path(root_, target, path, status)) {
    if (status == 400) return text_reply(http::status::bad_request, "Bad path.");
    const std::string p = target.substr(0, target.find('?'));
    if (p == "/" || p == "/index.html") return not_built();
    return text_reply(http::status::not_found, "Not found.");
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 && (errno == EMFILE || errno == ENFILE))
    return text_reply(http::status::service_unavailable, "The server has too many files open; try again.");
  if (fd < 0) return text_reply(http::status::not_found, "Not found.");
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return text_reply(http::status::not_found, "Not found.");
  }
  Reply r;
  r.type = content_type(path);
  r.body.emplace_back(fd, 0, static_cast<uint64_t>(st.st_size));
  return r;
}

// On a worker's thread: the answers that wait for the board.
Reply Server::board_answer(const std::string& path, const std::string& query) {
  if (path == "/screenshot.png") {
    int scale = 4;
    if (!query.empty()) {
      const std::string v = query.rfind("scale=", 0) == 0 ? query.substr(6) : std::string();
      const bool digits = !v.empty() && v.size() <= 2 && std::all_of(v.begin(), v.end(), ::isdigit);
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
  Reply r;
  std::string yaml;
  if (!session_.scenario_yaml(yaml))
    return text_reply(http::status::service_unavailable, "The board does not answer (it has stopped, or is held up).");
  r.type = "text/yaml; charset=utf-8";
  r.download = "session.yaml";
  r.body.emplace_back(std::move(yaml));
  return r;
}

void Server::answer(const http::request<http::empty_body>& req, std::function<void(Reply)> done) {
  const std::string target(req.target());
  const size_t q = target.find('?');
  const std::string path = target.substr(0, q);
  const std::string query = q == std::string::npos ? std::string() : target.substr(q + 1);
  if (path == "/ws") return done(text_reply(http::status::upgrade_required, "This is the board's WebSocket."));
  if (path != "/screenshot.png" && path != "/session.vcd" && path != "/scenario.yaml") return done(file(target));
  asio::post(*workers_, [this, path, query, done = std::move(done)] {
    auto reply = std::make_shared<Reply>(board_answer(path, query));
    asio::post(io_, [reply, done] { done(std::move(*reply)); });
  });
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
  if (path.size() > 1 && path.back() == '/') return false;  // a folder's name; none is listed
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

  Limits limits;
  fit_caps(limits);
  std::string error;
  const char* test_limits = std::getenv("VBOARD_SERVE_LIMITS");
  if (test_limits != nullptr && !read_test_limits(test_limits, limits, error)) {
    std::fprintf(stderr, "vboard: %s\n", error.c_str());
    return 2;
  }
  // The session's trace keeps its last minutes only, in two segments.
  ServeArgs session_args = args;
  session_args.board.vcd_segment = limits.vcd_window / 2;

  SessionDir dir;
  if (!dir.make()) {
    std::fprintf(stderr, "vboard: cannot make a folder for the session's VCD file\n");
    return 2;
  }
  asio::io_context io(1);
  PageSession session(session_args, dir.path + "/session.vcd");
  Server server(io, session, root, limits);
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
