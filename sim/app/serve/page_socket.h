// One page's WebSocket of vboard serve: the page protocol's messages read
// when the board has room for them and handed to the page session, the
// board's messages queued and written to the page, a page that reads too
// slowly closed. A page over the cap is accepted only to be closed with the
// reason, which a browser shows and a person can act on.
#pragma once
#include <cstddef>
#include <deque>
#include <memory>
#include <string>

#include "app/serve/net.h"

namespace sim::web {

class Server;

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

}  // namespace sim::web
