#include "fakes/ws_link.hpp"

#include "fakes/ws_names.hpp"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <concepts>
#include <type_traits>
#include <utility>
#include <vector>

namespace quorel::fakes {

namespace {

using namespace ws_names;

// The handler erased, with the executor it had bound again: Beast's teardown posts to the
// handler's executor, which an erased handler's own executor type cannot take.
using IoHandler = asio::executor_binder<asio::any_completion_handler<void(beast::error_code, std::size_t)>, asio::any_io_executor>;
using DoneHandler = asio::executor_binder<asio::any_completion_handler<void(beast::error_code)>, asio::any_io_executor>;

template <class Erased, class Handler>
Erased erase(Handler&& handler, const asio::any_io_executor& fallback) {
  asio::any_io_executor ex = asio::get_associated_executor(handler, fallback);
  return Erased(asio::executor_arg, ex, typename Erased::target_type(std::forward<Handler>(handler)));
}

// A plain or TLS connection behind one type. The buffers go over as a list and the handler as an
// any_completion_handler, so each transport's reads, writes and teardown are compiled once, and
// what reaches the transport (the same buffers, the same teardown) is what Beast asked for.
class AnyStream {
 public:
  using executor_type = asio::any_io_executor;

  struct Transport {
    virtual ~Transport() = default;
    virtual executor_type get_executor() = 0;
    virtual void read_some(std::vector<asio::mutable_buffer> buffers, IoHandler handler) = 0;
    virtual void write_some(std::vector<asio::const_buffer> buffers, IoHandler handler) = 0;
    virtual void teardown(beast::role_type role, DoneHandler handler) = 0;
    virtual void close() = 0;
    virtual tcp::socket& socket() = 0;
  };

  template <class Stream>
  struct Of final : Transport {
    explicit Of(Stream&& s) : stream(std::move(s)) {}
    Stream stream;
    executor_type get_executor() override { return stream.get_executor(); }
    void read_some(std::vector<asio::mutable_buffer> buffers, IoHandler handler) override {
      stream.async_read_some(std::move(buffers), std::move(handler));
    }
    void write_some(std::vector<asio::const_buffer> buffers, IoHandler handler) override {
      stream.async_write_some(std::move(buffers), std::move(handler));
    }
    void teardown(beast::role_type role, DoneHandler handler) override {
      using websocket::async_teardown;
      async_teardown(role, stream, std::move(handler));
    }
    void close() override { beast::close_socket(beast::get_lowest_layer(stream)); }
    tcp::socket& socket() override { return beast::get_lowest_layer(stream).socket(); }
  };

  template <class Stream>
    requires(!std::same_as<std::remove_cvref_t<Stream>, AnyStream> && !std::is_reference_v<Stream>)
  explicit AnyStream(Stream&& s) : t_(std::make_unique<Of<Stream>>(std::move(s))) {}

  executor_type get_executor() { return t_->get_executor(); }
  tcp::socket& socket() { return t_->socket(); }

  // An explicit result type: Beast's stream traits test these with stand-in arguments.
  template <class Token>
  using Result = typename asio::async_result<std::decay_t<Token>, void(beast::error_code, std::size_t)>::return_type;

  template <class Buffers, class Token>
  Result<Token> async_read_some(const Buffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(beast::error_code, std::size_t)>(
        [t = t_.get()](auto handler, std::vector<asio::mutable_buffer> list) {
          t->read_some(std::move(list), erase<IoHandler>(std::move(handler), t->get_executor()));
        },
        token, std::vector<asio::mutable_buffer>(asio::buffer_sequence_begin(buffers), asio::buffer_sequence_end(buffers)));
  }

  template <class Buffers, class Token>
  Result<Token> async_write_some(const Buffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(beast::error_code, std::size_t)>(
        [t = t_.get()](auto handler, std::vector<asio::const_buffer> list) {
          t->write_some(std::move(list), erase<IoHandler>(std::move(handler), t->get_executor()));
        },
        token, std::vector<asio::const_buffer>(asio::buffer_sequence_begin(buffers), asio::buffer_sequence_end(buffers)));
  }

  // Beast's customisation points, found by argument-dependent lookup.
  template <class Handler>
  friend void async_teardown(beast::role_type role, AnyStream& s, Handler&& handler) {
    s.t_->teardown(role, erase<DoneHandler>(std::forward<Handler>(handler), s.t_->get_executor()));
  }
  friend void beast_close_socket(AnyStream& s) { s.t_->close(); }

 private:
  std::unique_ptr<Transport> t_;
};

}  // namespace

struct WsLink::Impl {
  template <class Stream>
  explicit Impl(Stream&& s) : ws(AnyStream(std::move(s))) {}
  websocket::stream<AnyStream> ws;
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

tcp::socket& WsLink::socket() { return impl_->ws.next_layer().socket(); }

void WsLink::close_transport() { beast::close_socket(impl_->ws.next_layer()); }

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
