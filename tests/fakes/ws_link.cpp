#include "fakes/ws_link.hpp"

#include "fakes/ws_names.hpp"
#include "http/erased_stream.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <utility>
#include <vector>

namespace quorel::fakes {

using namespace ws_names;

struct WsLink::Impl {
  template <class Stream>
  explicit Impl(Stream&& s) : ws(quorel::http::ErasedStream(std::move(s))) {}
  websocket::stream<quorel::http::ErasedStream> ws;
};

WsLink::WsLink(beast::tcp_stream stream) : impl_(std::make_unique<Impl>(std::move(stream))) {}
WsLink::WsLink(beast::ssl_stream<beast::tcp_stream> stream) : impl_(std::make_unique<Impl>(std::move(stream))) {}
WsLink::WsLink(ssl::stream<beast::tcp_stream> stream) : impl_(std::make_unique<Impl>(std::move(stream))) {}
WsLink::~WsLink() = default;

asio::awaitable<beast::error_code> WsLink::tls_handshake(beast::ssl_stream<beast::tcp_stream>& stream) {
  auto [ec] = co_await stream.async_handshake(ssl::stream_base::server, kTuple);
  co_return ec;
}

asio::awaitable<beast::error_code> WsLink::tls_handshake(ssl::stream<beast::tcp_stream>& stream) {
  auto [ec] = co_await stream.async_handshake(ssl::stream_base::server, kTuple);
  co_return ec;
}

tcp::socket& WsLink::socket() { return impl_->ws.next_layer().tcp().socket(); }

void WsLink::close_transport() { beast::close_socket(impl_->ws.next_layer().tcp()); }

asio::awaitable<beast::error_code> WsLink::read_request(beast::flat_buffer& buffer, Request& req) {
  auto [ec, n] = co_await beast::http::async_read(impl_->ws.next_layer(), buffer, req, kTuple);
  co_return ec;
}

asio::awaitable<beast::error_code> WsLink::write_response(Response& res) {
  auto [ec, n] = co_await beast::http::async_write(impl_->ws.next_layer(), res, kTuple);
  co_return ec;
}

void WsLink::suggested_server_timeouts() {
  impl_->ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
}

void WsLink::on_control(std::function<void(Frame)> callback) {
  impl_->ws.control_callback([cb = std::move(callback)](websocket::frame_type kind, beast::string_view) {
    cb(kind == websocket::frame_type::ping ? Frame::ping : kind == websocket::frame_type::pong ? Frame::pong : Frame::close);
  });
}

websocket::close_reason WsLink::reason() const { return impl_->ws.reason(); }

void WsLink::text(bool on) { impl_->ws.text(on); }

asio::awaitable<beast::error_code> WsLink::accept(const Request& req) {
  auto [ec] = co_await impl_->ws.async_accept(req, kTuple);
  co_return ec;
}

asio::awaitable<beast::error_code> WsLink::handshake(Response& res, std::string host, std::string target,
                                                   std::vector<std::pair<std::string, std::string>> headers) {
  impl_->ws.set_option(websocket::stream_base::decorator([headers = std::move(headers)](websocket::request_type& req) {
    for (const auto& [name, value] : headers) req.set(name, value);
  }));
  auto [ec] = co_await impl_->ws.async_handshake(res, host, target, kTuple);
  co_return ec;
}

asio::awaitable<beast::error_code> WsLink::read(beast::flat_buffer& buffer) {
  auto [ec, n] = co_await impl_->ws.async_read(buffer, kTuple);
  co_return ec;
}

asio::awaitable<beast::error_code> WsLink::write(asio::const_buffer message) {
  auto [ec, n] = co_await impl_->ws.async_write(message, kTuple);
  co_return ec;
}

asio::awaitable<beast::error_code> WsLink::ping() {
  auto [ec] = co_await impl_->ws.async_ping({}, kTuple);
  co_return ec;
}

asio::awaitable<beast::error_code> WsLink::close(const websocket::close_reason& reason) {
  auto [ec] = co_await impl_->ws.async_close(reason, kTuple);
  co_return ec;
}

}  // namespace quorel::fakes
