// The WebSocket client on Boost.Beast. Every operation runs as a coroutine on the connection's
// own strand, so callers on any executor never touch the stream concurrently.
#include "http/ws_client.hpp"

#include "http/erased_stream.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/ssl.h>

#include <algorithm>
#include <optional>

namespace quorel::http {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Strand = asio::strand<asio::any_io_executor>;
constexpr auto kWsTuple = asio::as_tuple(asio::use_awaitable);
// The operations run as coroutines of their own on the strand; a cancellation of the caller is not
// passed into them (Asio 1.81 frees the caller's slot under the child's handler). A caller that
// must stop waiting drops the connection instead.
auto on_strand() { return asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable); }

struct WsTarget {
  bool tls = false;
  std::string host;  // without brackets
  std::string port;
  std::string host_header;
  std::string target;  // path and query, "/" at least
};

std::optional<WsTarget> split_ws_url(std::string_view url) {
  WsTarget t;
  if (url.starts_with("ws://")) {
    url.remove_prefix(5);
  } else if (url.starts_with("wss://")) {
    url.remove_prefix(6);
    t.tls = true;
  } else {
    return std::nullopt;
  }
  auto end = url.find_first_of("/?#");
  std::string_view authority = url.substr(0, end);
  std::string_view rest = end == std::string_view::npos ? std::string_view() : url.substr(end);
  if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  if (authority.find('@') != std::string_view::npos || authority.empty()) return std::nullopt;
  std::string_view host = authority, port;
  if (host.front() == '[') {
    auto close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    port = host.substr(close + 1);
    host = host.substr(1, close - 1);
    if (!port.empty() && port.front() != ':') return std::nullopt;
  } else if (auto c = host.find(':'); c != std::string_view::npos) {
    port = host.substr(c);
    host = host.substr(0, c);
  }
  if (!port.empty()) port.remove_prefix(1);
  if (host.empty()) return std::nullopt;
  for (char ch : port) {
    if (ch < '0' || ch > '9') return std::nullopt;
  }
  if (port.size() > 5 || (!port.empty() && std::stoul(std::string(port)) > 65535)) return std::nullopt;
  t.host = std::string(host);
  t.port = port.empty() ? (t.tls ? "443" : "80") : std::string(port);
  t.host_header = std::string(authority);
  t.target = rest.empty() ? "/" : (rest.front() == '?' ? "/" + std::string(rest) : std::string(rest));
  return t;
}

}  // namespace

struct WsClient::Impl {
  virtual ~Impl() = default;
  virtual asio::awaitable<std::expected<WsMessage, WsEnd>> read() = 0;
  virtual asio::awaitable<std::expected<void, std::string>> send_text(std::string text,
                                                                     std::chrono::milliseconds deadline) = 0;
  virtual asio::awaitable<std::expected<void, std::string>> ping(std::string payload,
                                                                std::chrono::milliseconds deadline) = 0;
  virtual asio::awaitable<std::expected<void, std::string>> close(std::optional<std::uint16_t> code,
                                                                 std::string reason,
                                                                 std::chrono::milliseconds deadline) = 0;
  virtual void drop() = 0;

  explicit Impl(Strand s) : strand(std::move(s)) {}
  Strand strand;
  std::function<void(WsFrame)> on_frame;
};

namespace {

// Plain or TLS, one WebSocket stream type: Beast's operations are compiled once.
struct WsImpl final : WsClient::Impl, std::enable_shared_from_this<WsImpl> {
  template <class Stream>
  WsImpl(Strand s, std::shared_ptr<ssl::context> c, Stream&& stream)
      : Impl(std::move(s)), ctx(std::move(c)), ws(ErasedStream(std::move(stream))) {}

  std::shared_ptr<ssl::context> ctx;  // outlives the stream that uses it
  websocket::stream<ErasedStream> ws;
  beast::flat_buffer buffer;

  void frame(WsFrame f) {
    if (on_frame) on_frame(f);
  }

  void install_control_callback() {
    ws.control_callback([this](websocket::frame_type kind, beast::string_view) {
      frame(kind == websocket::frame_type::ping ? WsFrame::ping
            : kind == websocket::frame_type::pong ? WsFrame::pong
                                                   : WsFrame::close);
    });
  }

  asio::awaitable<std::expected<WsMessage, WsEnd>> read_on_strand() {
    auto self = shared_from_this();
    buffer.clear();
    auto [ec, n] = co_await ws.async_read(buffer, kWsTuple);
    if (ec) {
      WsEnd end;
      if (ec == websocket::error::closed) {
        end.closed = true;
        const auto& r = ws.reason();
        if (r.code != websocket::close_code::none) end.code = static_cast<std::uint16_t>(r.code);
        end.reason = std::string(r.reason.data(), r.reason.size());
      } else {
        end.eof = ec == asio::error::eof || ec == beast::http::error::end_of_stream ||
                  ec == ssl::error::stream_truncated;
        end.reason = ec.message();
      }
      co_return std::unexpected(std::move(end));
    }
    WsMessage m{ws.got_text(), beast::buffers_to_string(buffer.data())};
    buffer.clear();
    frame(m.text ? WsFrame::text : WsFrame::binary);
    co_return m;
  }

  // Drops the connection when the deadline (zero: none) passes first; `expired` then tells.
  std::optional<asio::steady_timer> arm(std::chrono::milliseconds deadline, std::shared_ptr<bool> expired) {
    if (deadline <= std::chrono::milliseconds::zero()) return std::nullopt;
    std::optional<asio::steady_timer> timer(std::in_place, strand, deadline);
    timer->async_wait([self = shared_from_this(), expired](beast::error_code ec) {
      if (ec) return;
      *expired = true;
      self->drop();
    });
    return timer;
  }

  asio::awaitable<std::expected<void, std::string>> send_on_strand(std::string text, std::chrono::milliseconds deadline) {
    auto self = shared_from_this();
    auto expired = std::make_shared<bool>(false);
    auto timer = arm(deadline, expired);
    ws.text(true);
    auto [ec, n] = co_await ws.async_write(asio::buffer(text), kWsTuple);
    if (timer) timer->cancel();
    if (*expired) co_return std::unexpected(std::string(kWsTimedOut));
    if (ec) co_return std::unexpected(ec.message());
    co_return std::expected<void, std::string>();
  }

  asio::awaitable<std::expected<void, std::string>> ping_on_strand(std::string payload,
                                                                  std::chrono::milliseconds deadline) {
    auto self = shared_from_this();
    websocket::ping_data data(payload.substr(0, 125).c_str());
    auto expired = std::make_shared<bool>(false);
    auto timer = arm(deadline, expired);
    auto [ec] = co_await ws.async_ping(data, kWsTuple);
    if (timer) timer->cancel();
    if (*expired) co_return std::unexpected(std::string(kWsTimedOut));
    if (ec) co_return std::unexpected(ec.message());
    co_return std::expected<void, std::string>();
  }

  asio::awaitable<std::expected<void, std::string>> close_on_strand(std::optional<std::uint16_t> code,
                                                                   std::string reason,
                                                                   std::chrono::milliseconds deadline) {
    auto self = shared_from_this();
    websocket::close_reason cr;
    if (code) {
      cr.code = static_cast<websocket::close_code>(*code);
      cr.reason = reason.substr(0, 123).c_str();
    }
    auto expired = std::make_shared<bool>(false);
    auto timer = arm(deadline, expired);
    auto [ec] = co_await ws.async_close(cr, kWsTuple);
    if (timer) timer->cancel();
    if (*expired) co_return std::unexpected(std::string(kWsTimedOut));
    if (ec) co_return std::unexpected(ec.message());
    co_return std::expected<void, std::string>();
  }

  asio::awaitable<std::expected<WsMessage, WsEnd>> read() override {
    return asio::co_spawn(strand, read_on_strand(), on_strand());
  }
  asio::awaitable<std::expected<void, std::string>> send_text(std::string text,
                                                             std::chrono::milliseconds deadline) override {
    return asio::co_spawn(strand, send_on_strand(std::move(text), deadline), on_strand());
  }
  asio::awaitable<std::expected<void, std::string>> ping(std::string payload,
                                                        std::chrono::milliseconds deadline) override {
    return asio::co_spawn(strand, ping_on_strand(std::move(payload), deadline), on_strand());
  }
  asio::awaitable<std::expected<void, std::string>> close(std::optional<std::uint16_t> code, std::string reason,
                                                         std::chrono::milliseconds deadline) override {
    return asio::co_spawn(strand, close_on_strand(code, std::move(reason), deadline), on_strand());
  }
  void drop() override {
    auto self = shared_from_this();
    asio::dispatch(strand, [self] {
      auto& sock = self->ws.next_layer().tcp().socket();
      beast::error_code ignored;
      if (sock.is_open()) sock.close(ignored);
    });
  }
};

WsConnectError connect_error(WsConnectError::Kind kind, std::string message, unsigned status = 0) {
  return WsConnectError{kind, status, std::move(message)};
}

// The upgrade itself, once the socket (and TLS) stands.
asio::awaitable<std::expected<void, WsConnectError>> upgrade(WsImpl& impl, const WsTarget& t,
                                                             const WsClientOptions& options,
                                                             std::chrono::steady_clock::time_point deadline) {
  impl.ws.next_layer().tcp().expires_never();
  websocket::stream_base::timeout opt{};
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  opt.handshake_timeout = std::max(left, std::chrono::milliseconds(1));
  opt.idle_timeout = websocket::stream_base::none();
  opt.keep_alive_pings = false;
  impl.ws.set_option(opt);
  impl.ws.read_message_max(options.message_limit);
  auto headers = options.headers;
  impl.ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
    req.set(beast::http::field::user_agent, "quorel/" QUOREL_VERSION);
    for (const auto& [k, v] : headers) req.set(k, v);
  }));
  websocket::response_type res;
  auto [ec] = co_await impl.ws.async_handshake(res, t.host_header, t.target, kWsTuple);
  if (ec) {
    if (ec == websocket::error::upgrade_declined) {
      co_return std::unexpected(connect_error(WsConnectError::Kind::refused,
                                              "upgrade refused with HTTP " + std::to_string(res.result_int()),
                                              res.result_int()));
    }
    if (ec == beast::error::timeout) co_return std::unexpected(connect_error(WsConnectError::Kind::timeout, ec.message()));
    co_return std::unexpected(connect_error(WsConnectError::Kind::handshake, ec.message()));
  }
  impl.install_control_callback();
  co_return std::expected<void, WsConnectError>();
}

asio::awaitable<std::expected<void, WsConnectError>> connect_tcp(beast::tcp_stream& stream,
                                                                 const tcp::resolver::results_type& endpoints,
                                                                 std::chrono::steady_clock::time_point deadline) {
  stream.expires_at(deadline);
  auto [ec, ep] = co_await stream.async_connect(endpoints, kWsTuple);
  if (ec) {
    auto kind = ec == beast::error::timeout ? WsConnectError::Kind::timeout : WsConnectError::Kind::connect;
    co_return std::unexpected(connect_error(kind, ec.message()));
  }
  co_return std::expected<void, WsConnectError>();
}

asio::awaitable<std::expected<std::shared_ptr<WsClient::Impl>, WsConnectError>> connect_on_strand(
    Strand strand, WsTarget t, WsClientOptions options) {
  using Result = std::expected<std::shared_ptr<WsClient::Impl>, WsConnectError>;
  const auto deadline = std::chrono::steady_clock::now() + options.connect_timeout;

  // The resolver gets the same deadline: a timer cancels it.
  tcp::resolver resolver(strand);
  asio::steady_timer timer(strand, deadline);
  auto timed_out = std::make_shared<bool>(false);
  timer.async_wait([&resolver, timed_out](beast::error_code ec) {
    if (ec) return;
    *timed_out = true;
    resolver.cancel();
  });
  auto [rec, endpoints] = co_await resolver.async_resolve(t.host, t.port, kWsTuple);
  timer.cancel();
  if (*timed_out) co_return Result(std::unexpected(connect_error(WsConnectError::Kind::timeout, "resolve timed out")));
  if (rec) co_return Result(std::unexpected(connect_error(WsConnectError::Kind::resolve, rec.message())));

  std::shared_ptr<WsImpl> impl;

  if (!t.tls) {
    beast::tcp_stream stream(strand);
    if (auto connected = co_await connect_tcp(stream, endpoints, deadline); !connected) {
      co_return Result(std::unexpected(std::move(connected.error())));
    }
    impl = std::make_shared<WsImpl>(strand, nullptr, std::move(stream));
  } else {
    auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
    beast::error_code ignored;
    ctx->set_default_verify_paths(ignored);
    if (!options.ca_file.empty()) {
      beast::error_code cec;
      ctx->load_verify_file(options.ca_file, cec);
      if (cec) co_return Result(std::unexpected(connect_error(WsConnectError::Kind::tls, "CA file: " + cec.message())));
    }
    ctx->set_verify_mode(ssl::verify_peer);
    beast::ssl_stream<beast::tcp_stream> stream(strand, *ctx);
    if (!SSL_set_tlsext_host_name(stream.native_handle(), t.host.c_str())) {
      co_return Result(std::unexpected(connect_error(WsConnectError::Kind::tls, "cannot set the server name")));
    }
    stream.set_verify_callback(ssl::host_name_verification(t.host));
    if (auto connected = co_await connect_tcp(beast::get_lowest_layer(stream), endpoints, deadline); !connected) {
      co_return Result(std::unexpected(std::move(connected.error())));
    }
    auto [hec] = co_await stream.async_handshake(ssl::stream_base::client, kWsTuple);
    if (hec) {
      auto kind = hec == beast::error::timeout ? WsConnectError::Kind::timeout : WsConnectError::Kind::tls;
      co_return Result(std::unexpected(connect_error(kind, hec.message())));
    }
    impl = std::make_shared<WsImpl>(strand, ctx, std::move(stream));
  }
  auto up = co_await upgrade(*impl, t, options, deadline);
  if (!up) co_return Result(std::unexpected(std::move(up.error())));
  co_return Result(std::shared_ptr<WsClient::Impl>(impl));
}

}  // namespace

bool ws_url_secure_or_loopback(std::string_view url) {
  auto t = split_ws_url(url);
  if (!t) return false;
  if (t->tls) return true;
  const std::string_view host = t->host;
  if (host == "localhost" || host == "::1") return true;
  // 127.x.y.z written as an address, not a name that merely begins with "127.".
  boost::system::error_code ec;
  auto address = asio::ip::make_address_v4(std::string(host), ec);
  return !ec && address.is_loopback() && std::count(host.begin(), host.end(), '.') == 3;
}

asio::awaitable<std::expected<WsClient, WsConnectError>> WsClient::connect(asio::any_io_executor executor,
                                                                          std::string url, WsClientOptions options) {
  auto target = split_ws_url(url);
  if (!target) co_return std::unexpected(connect_error(WsConnectError::Kind::invalid_url, "invalid URL: " + url));
  Strand strand = asio::make_strand(executor);
  auto connected =
      co_await asio::co_spawn(strand, connect_on_strand(strand, std::move(*target), std::move(options)), on_strand());
  if (!connected) co_return std::unexpected(std::move(connected.error()));
  co_return WsClient(std::move(*connected));
}

asio::awaitable<std::expected<WsMessage, WsEnd>> WsClient::read() {
  auto impl = impl_;
  co_return co_await impl->read();
}

asio::awaitable<std::expected<void, std::string>> WsClient::send_text(std::string text,
                                                                     std::chrono::milliseconds deadline) {
  auto impl = impl_;
  co_return co_await impl->send_text(std::move(text), deadline);
}

asio::awaitable<std::expected<void, std::string>> WsClient::ping(std::string payload,
                                                                std::chrono::milliseconds deadline) {
  auto impl = impl_;
  co_return co_await impl->ping(std::move(payload), deadline);
}

asio::awaitable<std::expected<void, std::string>> WsClient::close(std::optional<std::uint16_t> code,
                                                                 std::string reason,
                                                                 std::chrono::milliseconds deadline) {
  auto impl = impl_;
  co_return co_await impl->close(code, std::move(reason), deadline);
}

void WsClient::on_frame(std::function<void(WsFrame)> callback) {
  auto impl = impl_;
  asio::dispatch(impl->strand, [impl, cb = std::move(callback)]() mutable { impl->on_frame = std::move(cb); });
}

void WsClient::drop() { impl_->drop(); }

}  // namespace quorel::http
