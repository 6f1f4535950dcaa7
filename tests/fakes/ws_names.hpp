// The names the WebSocket fakes (the relay, its links and peers) write Asio and Beast with.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

namespace quorel::fakes::ws_names {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
// An awaited operation that answers its error code with its result instead of throwing it.
inline constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

}  // namespace quorel::fakes::ws_names
