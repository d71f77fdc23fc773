// One HTTP connection; see http_connection.h.
#include "app/serve/http_connection.h"

#include "app/serve/limits.h"
#include "app/serve/page_socket.h"
#include "app/serve/server.h"

namespace sim::web {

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
      respond(text_reply(http::status::forbidden, "Pages of another site cannot open the board's WebSocket."), false,
              false);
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
  server_.answer(
      req, [self = shared_from_this(), head, keep_alive](Reply r) { self->respond(std::move(r), head, keep_alive); });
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

}  // namespace sim::web
