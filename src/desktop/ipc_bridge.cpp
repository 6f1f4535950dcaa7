#include "desktop/ipc_bridge.hpp"

#include "app/commands.hpp"
#include "config/keys.hpp"
#include "log/log.hpp"
#include "platform/paths.hpp"
#include "runtime/sync.hpp"
#include "wire/json.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <mutex>
#include <optional>


namespace quorel::desktop {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

const std::string kBridgeTarget = log::target("ipc_bridge");
constexpr std::string_view kInvokePath = "/__ipc/invoke";
constexpr std::string_view kEventsPath = "/__ipc/events";
constexpr std::size_t kEventBacklog = 256;

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

std::string error_body(std::string_view text) {
  nlohmann::json body{{"error", text}};
  return body.dump();
}

// The value of `name` in the query part of the target, as sent.
std::optional<std::string_view> query_value(std::string_view target, std::string_view name) {
  auto q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  auto query = target.substr(q + 1);
  while (!query.empty()) {
    auto amp = query.find('&');
    auto pair = query.substr(0, amp);
    auto eq = pair.find('=');
    if (pair.substr(0, eq) == name) return eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

}  // namespace

bool token_equals(std::string_view given, std::string_view expected) {
  if (given.size() != expected.size() || expected.empty()) return false;
  return CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

// Runs on the application's runtime: the acceptor on a strand of its own, each connection on
// another. Every coroutine holds the Impl, so it lives until the last connection ends or the
// runtime is torn down.
struct IpcBridge::Impl : std::enable_shared_from_this<Impl> {
  explicit Impl(const app::AppHandle& a) : app(a), strand(asio::make_strand(a.executor)), acceptor(strand) {}

  app::AppHandle app;
  std::string token;
  std::filesystem::path token_file;
  asio::strand<asio::any_io_executor> strand;
  tcp::acceptor acceptor;
  std::uint16_t port = 0;

  // Dropped when the bridge stops: every events connection then wakes up and ends, rather than
  // waiting for an event that will not come.
  std::mutex events_mu;
  std::optional<runtime::BroadcastSender<std::string>> events{std::in_place, kEventBacklog};

  void publish(std::string frame) {
    std::lock_guard lk(events_mu);
    if (events) events->send(std::move(frame));
  }
  std::optional<runtime::BroadcastReceiver<std::string>> subscribe() {
    std::lock_guard lk(events_mu);
    if (!events) return std::nullopt;
    return events->subscribe();
  }
  void close_events() {
    std::lock_guard lk(events_mu);
    events.reset();
  }

  bool authorized(const Request& req, bool allow_query) const {
    auto auth = req[http::field::authorization];
    constexpr std::string_view bearer = "Bearer ";
    if (auth.starts_with(bearer)) return token_equals(auth.substr(bearer.size()), token);
    if (allow_query) {
      auto t = query_value(req.target(), "token");
      return t && token_equals(*t, token);
    }
    return false;
  }

  // Browser test pages are served from another origin: they may call with the token.
  static void allow_origin(const Request& req, Response& res) {
    auto origin = req[http::field::origin];
    if (origin.empty()) return;
    res.set(http::field::access_control_allow_origin, origin);
    res.set(http::field::vary, "Origin");
  }

  static Response reply(const Request& req, http::status status, std::string body) {
    Response res{status, req.version()};
    res.set(http::field::content_type, "application/json");
    res.set(http::field::cache_control, "no-store");
    allow_origin(req, res);
    res.body() = std::move(body);
    res.keep_alive(req.keep_alive());
    res.prepare_payload();
    return res;
  }

  asio::awaitable<Response> invoke(const Request& req) {
    nlohmann::json body = nlohmann::json::parse(req.body(), nullptr, false);
    if (body.is_discarded() || !body.is_object())
      co_return reply(req, http::status::bad_request, error_body("the body must be a JSON object"));
    auto cmd = body.find("command");
    if (cmd == body.end() || !cmd->is_string())
      co_return reply(req, http::status::bad_request, error_body("`command` must be a string"));
    nlohmann::json args = nlohmann::json::object();
    if (auto a = body.find("args"); a != body.end() && !a->is_null()) {
      if (!a->is_object()) co_return reply(req, http::status::bad_request, error_body("`args` must be a JSON object"));
      args = std::move(*a);
    }

    auto [tx, rx] = runtime::unbounded_channel<app::CommandReply>();
    auto answer = [tx = std::move(tx)](app::CommandReply r) { tx.send(std::move(r)); };
    app::invoke_command(app, app::Invocation(cmd->get<std::string>(), std::move(args), std::move(answer)));
    auto got = co_await rx.recv();
    if (!got) co_return reply(req, http::status::internal_server_error, error_body("the command ended without an answer"));
    if (!*got) co_return reply(req, http::status::unprocessable_entity, error_body(got->error()));
    co_return reply(req, http::status::ok, std::move(**got));
  }

  Response preflight(const Request& req) {
    Response res{http::status::no_content, req.version()};
    allow_origin(req, res);
    res.set(http::field::access_control_allow_methods, "GET, POST");
    res.set(http::field::access_control_allow_headers, "authorization, content-type");
    res.set(http::field::access_control_max_age, "600");
    res.keep_alive(req.keep_alive());
    res.prepare_payload();
    return res;
  }

  static asio::awaitable<void> drain(std::shared_ptr<Impl>, std::shared_ptr<websocket::stream<beast::tcp_stream>> ws) {
    beast::flat_buffer buffer;
    for (;;) {
      auto [ec, n] = co_await ws->async_read(buffer, asio::as_tuple(asio::use_awaitable));
      if (ec) break;
      buffer.consume(n);
    }
    beast::error_code ignored;
    beast::get_lowest_layer(*ws).socket().close(ignored);
  }

  // Forwards emitted events until the client goes away. Reading runs beside it only to answer
  // pings and notice the close; what the client sends is ignored.
  asio::awaitable<void> serve_events(beast::tcp_stream stream, Request req) {
    auto ws = std::make_shared<websocket::stream<beast::tcp_stream>>(std::move(stream));
    beast::get_lowest_layer(*ws).expires_never();
    ws->set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    auto rx = subscribe();
    if (!rx) co_return;
    auto [ec] = co_await ws->async_accept(req, asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    asio::co_spawn(ws->get_executor(), drain(shared_from_this(), ws), asio::detached);
    ws->text(true);
    for (;;) {
      auto next = co_await rx->recv();
      if (!next) {
        if (next.error().kind == runtime::RecvError::Kind::lagged) continue;
        break;
      }
      auto [wec, n] = co_await ws->async_write(asio::buffer(*next), asio::as_tuple(asio::use_awaitable));
      if (wec) break;
    }
  }

  asio::awaitable<void> serve(std::shared_ptr<Impl> self, tcp::socket socket) {
    (void)self;  // keeps the bridge alive while the connection lasts
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(wire::kBodyLimit);
      stream.expires_after(std::chrono::seconds(60));
      auto [ec, n] = co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
      if (ec == http::error::body_limit) {
        Request head;
        head.version(11);
        auto res = reply(head, http::status::payload_too_large, error_body("request body too large"));
        res.keep_alive(false);
        co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
        break;
      }
      if (ec) break;
      Request req = parser.release();
      auto path = path_of(req.target());

      if (path == kEventsPath && websocket::is_upgrade(req)) {
        if (authorized(req, true)) {
          co_await serve_events(std::move(stream), std::move(req));
          co_return;
        }
      }
      Response res;
      if (path != kInvokePath && path != kEventsPath) {
        res = reply(req, http::status::not_found, error_body("not found"));
      } else if (req.method() == http::verb::options) {
        res = preflight(req);
      } else if (!authorized(req, path == kEventsPath)) {
        res = reply(req, http::status::unauthorized, error_body("unauthorized"));
      } else if (path == kEventsPath) {
        res = reply(req, http::status::upgrade_required, error_body("a WebSocket upgrade is expected"));
      } else if (req.method() != http::verb::post) {
        res = reply(req, http::status::method_not_allowed, error_body("use POST"));
        res.set(http::field::allow, "POST");
      } else {
        stream.expires_never();  // a command takes as long as it takes
        res = co_await invoke(req);
      }
      stream.expires_after(std::chrono::seconds(60));
      auto [wec, wn] = co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
      if (wec || !res.keep_alive()) break;
    }
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  }

  asio::awaitable<void> accept_loop(std::shared_ptr<Impl> self) {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(app.executor),
                                                         asio::as_tuple(asio::use_awaitable));
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
      if (ec) continue;
      auto ex = socket.get_executor();
      asio::co_spawn(ex, serve(self, std::move(socket)), asio::detached);
    }
  }
};

std::expected<std::unique_ptr<IpcBridge>, std::string> IpcBridge::start(const app::AppHandle& app, std::uint16_t port,
                                                                       const std::filesystem::path& data_dir) {
  auto impl = std::make_shared<Impl>(app);

  std::uint8_t raw[32];
  if (RAND_bytes(raw, sizeof raw) != 1) return std::unexpected(std::string("no random token"));
  impl->token = config::to_hex(raw, sizeof raw);
  if (auto r = platform::create_private_dir(data_dir); !r) return std::unexpected(r.error());
  impl->token_file = data_dir / kIpcTokenFile;
  if (auto r = config::write_private_file(impl->token_file, impl->token); !r) return std::unexpected(r.error());

  beast::error_code ec;
  tcp::endpoint ep(asio::ip::address_v4::loopback(), port);
  impl->acceptor.open(ep.protocol(), ec);
  if (!ec) impl->acceptor.bind(ep, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(impl->token_file, ignored);
    return std::unexpected("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + ec.message());
  }

  impl->port = impl->acceptor.local_endpoint(ec).port();

  if (app.shell) {
    std::weak_ptr<Impl> weak = impl;
    app.shell->add_emit_listener([weak](std::string_view event, const std::string& payload) {
      auto self = weak.lock();
      if (!self) return;
      std::string frame = R"({"event":)" + nlohmann::json(std::string(event)).dump() + R"(,"payload":)" +
                          (payload.empty() ? std::string("null") : payload) + "}";
      self->publish(std::move(frame));
    });
  }

  asio::co_spawn(impl->strand, impl->accept_loop(impl), asio::detached);
  log::info(kBridgeTarget, "ipc bridge listening",
            {{"address", "127.0.0.1:" + std::to_string(impl->port)},
             {"token_file", impl->token_file.string()}});
  return std::unique_ptr<IpcBridge>(new IpcBridge(std::move(impl)));
}

IpcBridge::~IpcBridge() {
  impl_->close_events();
  // Open connections end with the runtime; new ones are no longer taken.
  asio::post(impl_->strand, [impl = impl_] {
    beast::error_code ec;
    impl->acceptor.close(ec);
  });
  std::error_code ignored;
  std::filesystem::remove(impl_->token_file, ignored);
}

std::uint16_t IpcBridge::port() const { return impl_->port; }

const std::filesystem::path& IpcBridge::token_file() const { return impl_->token_file; }

}  // namespace quorel::desktop
