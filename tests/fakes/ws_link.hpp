// One connection of the fakes, plain or TLS, through Beast: at a server its HTTP request, then
// either a plain HTTP answer or a WebSocket; at a client the WebSocket handshake. The relay, the
// WebSocket peer and the loopback WebSocket client all speak through it, so that Beast's WebSocket
// and HTTP operations are compiled once for every transport (in ws_link.cpp, over one type-erased
// stream) instead of once per fake and transport. Each transport keeps its own behaviour on the
// wire: the relay's TLS is Beast's ssl_stream (small writes gathered into one record), the peer's
// is Asio's ssl::stream (one record a buffer); under both, a tcp_stream without a deadline is the
// bare socket.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quorel::fakes {

class WsLink {
 public:
  using error_code = boost::beast::error_code;
  using Request = boost::beast::http::request<boost::beast::http::string_body>;
  using Response = boost::beast::http::response<boost::beast::http::string_body>;
  enum class Frame { ping, pong, close };

  explicit WsLink(boost::beast::tcp_stream stream);
  explicit WsLink(boost::beast::ssl_stream<boost::beast::tcp_stream> stream);
  explicit WsLink(boost::asio::ssl::stream<boost::beast::tcp_stream> stream);
  ~WsLink();
  WsLink(const WsLink&) = delete;
  WsLink& operator=(const WsLink&) = delete;

  // A server's TLS handshake, before the stream becomes a link.
  static boost::asio::awaitable<error_code> tls_handshake(boost::beast::ssl_stream<boost::beast::tcp_stream>& stream);
  static boost::asio::awaitable<error_code> tls_handshake(boost::asio::ssl::stream<boost::beast::tcp_stream>& stream);

  // The TCP socket under everything (a client connects it before the handshake).
  boost::asio::ip::tcp::socket& socket();
  // Closes that socket: what is pending ends with an error.
  void close_transport();

  // Plain HTTP, before any upgrade.
  boost::asio::awaitable<error_code> read_request(boost::beast::flat_buffer& buffer, Request& req);
  boost::asio::awaitable<error_code> write_response(Response& res);

  // The WebSocket, from accept on.
  void suggested_server_timeouts();
  // Called for every ping, pong and close frame received.
  void on_control(std::function<void(Frame)> callback);
  // The reason of the close frame received, once there was one.
  boost::beast::websocket::close_reason reason() const;
  // Whether the next messages go as text (Beast's default) or binary.
  void text(bool on);
  boost::asio::awaitable<error_code> accept(const Request& req);
  // The client's handshake, with extra request headers; `res` gets the server's answer.
  boost::asio::awaitable<error_code> handshake(Response& res, std::string host, std::string target,
                                               std::vector<std::pair<std::string, std::string>> headers);
  boost::asio::awaitable<error_code> read(boost::beast::flat_buffer& buffer);
  boost::asio::awaitable<error_code> write(boost::asio::const_buffer message);
  boost::asio::awaitable<error_code> ping();
  boost::asio::awaitable<error_code> close(const boost::beast::websocket::close_reason& reason);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorel::fakes
