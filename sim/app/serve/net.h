// Boost.Asio and Boost.Beast as the server of vboard serve uses them: the
// headers (header-only, in Debian's Boost; HTTP and WebSocket in one library
// on one Asio event loop) and the short names of their namespaces.
#pragma once
#include <utility>  // before Asio, whose coroutine header needs std::exchange

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace sim::web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

}  // namespace sim::web
