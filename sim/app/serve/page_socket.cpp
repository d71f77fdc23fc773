// One page's WebSocket; see page_socket.h.
#include "app/serve/page_socket.h"

#include <chrono>
#include <cstdio>

#include "app/serve/limits.h"
#include "app/serve/server.h"

namespace sim::web {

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
  ws_.set_option(
      websocket::stream_base::decorator([](websocket::response_type& res) { res.set(http::field::server, "vboard"); }));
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
    else self->server_.session().take_message(beast::buffers_to_string(self->buffer_.data()), self.get());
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

}  // namespace sim::web
