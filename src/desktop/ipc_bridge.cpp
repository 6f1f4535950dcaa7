#include "desktop/ipc_bridge.hpp"

#include "commands/dispatcher.hpp"
#include "desktop/assets.hpp"
#include "desktop/shell_plugins.hpp"
#include "config/keys.hpp"
#include "http/message.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "log/log.hpp"
#include "platform/paths.hpp"
#include "runtime/sync.hpp"
#include "runtime/task.hpp"
#include "wire/json.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <mutex>
#include <optional>

namespace quorel::desktop {

namespace {

const std::string kBridgeTarget = log::target("ipc_bridge");
constexpr std::string_view kInvokePath = "/__ipc/invoke";
constexpr std::string_view kEventsPath = "/__ipc/events";
constexpr std::size_t kEventBacklog = 256;
// A quiet events socket is pinged after half of this and dropped at the end, so a browser test
// page that went away without closing does not hold its subscription.
constexpr std::chrono::seconds kEventsIdleTimeout{300};

std::string bridge_error_body(std::string_view text) {
  nlohmann::json body{{"error", text}};
  return body.dump();
}

// A command's error value as {"error": value}: a string stays a string, an object keeps its
// sorted keys. Text that is not UTF-8 is written with replacement characters.
std::string bridge_error_value(const nlohmann::json& value) {
  nlohmann::json body{{"error", value}};
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The value of `name` in a query ("a=1&token=x"), as sent.
std::optional<std::string_view> bridge_query_value(std::string_view query, std::string_view name) {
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

// Browser test pages are served from another origin: they may call with the token.
void allow_bridge_origin(const http::Request& req, http::Response& res) {
  auto origin = req.header("origin");
  if (!origin || origin->empty()) return;
  res.set_header("access-control-allow-origin", std::string(*origin));
  res.set_header("vary", "Origin");
}

http::Response bridge_reply(const http::Request& req, unsigned status, std::string body) {
  http::Response res = http::Response::json(status, std::move(body));
  res.set_header("cache-control", "no-store");
  allow_bridge_origin(req, res);
  return res;
}

http::Response bridge_preflight(const http::Request& req) {
  http::Response res;
  res.status = 204;
  allow_bridge_origin(req, res);
  res.set_header("access-control-allow-methods", "GET, POST");
  res.set_header("access-control-allow-headers", "authorization, content-type");
  res.set_header("access-control-max-age", "600");
  return res;
}

// The main window's files, as the shell serves them to its pages.
http::Response serve_desktop_asset(const AssetSet& assets, const http::Request& req) {
  auto found = resolve_asset_path(assets, req.path);
  if (!found) return http::Response::text(404, "not found");
  http::Response res;
  res.status = 200;
  res.body = std::move(found->body);
  res.set_header("content-type", found->content_type);
  if (found->content_security_policy) res.set_header("content-security-policy", *found->content_security_policy);
  return res;
}

boost::asio::awaitable<void> serve_bridge(http::Listener listener, std::shared_ptr<const http::Router> router,
                                         http::ServerLimits limits) {
  auto serving = listener.serve(std::move(router), limits);
  std::string error = co_await std::move(serving);
  if (!error.empty()) log::warn(kBridgeTarget, "ipc bridge stopped accepting", {{"error", error}});
}

}  // namespace

bool token_equals(std::string_view given, std::string_view expected) {
  if (given.size() != expected.size() || expected.empty()) return false;
  return CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

// The bridge's two routes on the transport, served by a listener of its own on 127.0.0.1. The
// routes hold the Impl, so it lives until the last connection ends or the runtime is torn down.
struct IpcBridge::Impl : std::enable_shared_from_this<Impl> {
  Impl(const core::AppHandle& a, std::shared_ptr<const AppContext> c) : app(a), context(std::move(c)) {}

  core::AppHandle app;
  std::shared_ptr<const AppContext> context;
  std::string token;
  std::filesystem::path token_file;
  std::optional<http::Listener> listener;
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

  bool authorized(const http::Request& req, bool allow_query) const {
    auto auth = req.header("authorization").value_or("");
    constexpr std::string_view bearer = "Bearer ";
    if (auth.starts_with(bearer)) return token_equals(auth.substr(bearer.size()), token);
    if (allow_query) {
      auto t = bridge_query_value(req.query, "token");
      return t && token_equals(*t, token);
    }
    return false;
  }

  // What both routes answer before their own work: an oversized body, a preflight, a caller
  // without the token. None when the request goes on.
  std::optional<http::Response> refusal(const http::Request& req, bool allow_query) const {
    if (req.body_too_large) return bridge_reply(req, 413, bridge_error_body("request body too large"));
    if (req.method == "OPTIONS") return bridge_preflight(req);
    if (!authorized(req, allow_query)) return bridge_reply(req, 401, bridge_error_body("unauthorized"));
    return std::nullopt;
  }

  boost::asio::awaitable<http::Response> invoke(const http::Request& req) {
    if (auto refused = refusal(req, false)) co_return std::move(*refused);
    if (req.method != "POST") {
      auto res = bridge_reply(req, 405, bridge_error_body("use POST"));
      res.set_header("allow", "POST");
      co_return res;
    }
    nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object())
      co_return bridge_reply(req, 400, bridge_error_body("the body must be a JSON object"));
    auto cmd = body.find("command");
    if (cmd == body.end() || !cmd->is_string())
      co_return bridge_reply(req, 400, bridge_error_body("`command` must be a string"));
    nlohmann::json args = nlohmann::json::object();
    if (auto a = body.find("args"); a != body.end() && !a->is_null()) {
      if (!a->is_object()) co_return bridge_reply(req, 400, bridge_error_body("`args` must be a JSON object"));
      args = std::move(*a);
    }

    const std::string name = cmd->get<std::string>();
    if (is_shell_command(name)) {
      if (!app.shell) co_return bridge_reply(req, 422, bridge_error_body("not supported: " + name));
      // The bridge stands for the main window's local pages.
      auto answer = invoke_shell_command(*app.shell, *context, name, args, ShellCaller{"main", true});
      if (!answer) co_return bridge_reply(req, 422, bridge_error_body(answer.error()));
      co_return bridge_reply(req, 200, std::move(*answer));
    }

    // Synchronous commands run here, on the connection's strand: the headless shell has no
    // event-loop thread of its own to run them on.
    auto [tx, rx] = runtime::unbounded_channel<commands::CommandReply>();
    auto answer = [tx = std::move(tx)](commands::CommandReply r) { tx.send(std::move(r)); };
    commands::invoke_command(app, commands::Invocation(name, std::move(args), std::move(answer)));
    auto got = co_await rx.recv();
    if (!got) co_return bridge_reply(req, 500, bridge_error_body("the command ended without an answer"));
    if (!*got) co_return bridge_reply(req, 422, bridge_error_value(got->error().value()));
    co_return bridge_reply(req, 200, std::move(**got));
  }

  boost::asio::awaitable<http::Response> events_socket(const http::Request& req) {
    if (auto refused = refusal(req, true)) co_return std::move(*refused);
    if (!http::is_websocket_upgrade(req)) {
      co_return bridge_reply(req, 426, bridge_error_body("a WebSocket upgrade is expected"));
    }
    // Subscribed before the switch, so no event emitted meanwhile is missed.
    auto rx = subscribe();
    if (!rx) co_return bridge_reply(req, 503, bridge_error_body("the bridge is stopping"));
    http::Response res;
    res.status = 101;
    res.upgrade = [self = shared_from_this(), rx = std::move(*rx)](http::WebSocket ws) mutable {
      return forward_events(std::move(self), std::move(ws), std::move(rx));
    };
    co_return res;
  }

  // Reading runs beside the sending only to answer pings and notice the close; what the client
  // sends is ignored.
  static boost::asio::awaitable<void> discard_client_frames(http::WebSocket ws) {
    for (;;) {
      auto in = co_await ws.read();
      if (in == http::Incoming::close || in == http::Incoming::failed) break;
    }
  }

  static boost::asio::awaitable<void> send_events(http::WebSocket ws, runtime::BroadcastReceiver<std::string>& rx) {
    for (;;) {
      auto next = co_await rx.recv();
      if (!next) {
        if (next.error().kind == runtime::RecvError::Kind::lagged) continue;
        break;  // the bridge stopped
      }
      if (!co_await ws.send_text(std::move(*next))) break;
    }
  }

  // Forwards emitted events until the client goes away or the bridge stops.
  static boost::asio::awaitable<void> forward_events(std::shared_ptr<Impl> self, http::WebSocket ws,
                                                     runtime::BroadcastReceiver<std::string> rx) {
    (void)self;  // keeps the bridge alive while the connection lasts
    using namespace boost::asio::experimental::awaitable_operators;
    auto reading = discard_client_frames(ws);
    auto sending = send_events(ws, rx);
    try {
      co_await (std::move(reading) || std::move(sending));
    } catch (const std::exception&) {
    }
    ws.drop();
  }
};

std::expected<std::unique_ptr<IpcBridge>, std::string> IpcBridge::start(const core::AppHandle& app, std::uint16_t port,
                                                                       const std::filesystem::path& data_dir,
                                                                       std::shared_ptr<const AppContext> context) {
  if (!context) context = std::make_shared<const AppContext>(generate_app_context(embedded_asset_set()));
  auto impl = std::make_shared<Impl>(app, std::move(context));

  std::uint8_t raw[32];
  if (RAND_bytes(raw, sizeof raw) != 1) return std::unexpected(std::string("no random token"));
  impl->token = config::to_hex(raw, sizeof raw);
  if (auto r = platform::create_private_dir(data_dir); !r) return std::unexpected(r.error());
  impl->token_file = data_dir / kIpcTokenFile;
  if (auto r = config::write_private_file(impl->token_file, impl->token); !r) return std::unexpected(r.error());

  auto listener = http::Listener::bind(app.executor, port, "127.0.0.1");
  if (!listener) {
    std::error_code ignored;
    std::filesystem::remove(impl->token_file, ignored);
    return std::unexpected("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + listener.error());
  }
  impl->listener = *listener;
  impl->port = listener->port();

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

  auto router = std::make_shared<http::Router>("ipc_bridge");
  router->add_async(std::string(http::kAnyMethod), std::string(kInvokePath),
                    [impl](const http::Request& req) { return impl->invoke(req); });
  router->add_async(std::string(http::kAnyMethod), std::string(kEventsPath),
                    [impl](const http::Request& req) { return impl->events_socket(req); });
  router->set_fallback([impl](const http::Request& req) {
    if (req.body_too_large) return bridge_reply(req, 413, bridge_error_body("request body too large"));
    if ((req.method == "GET" || req.method == "HEAD") && !req.path.starts_with("/__ipc/")) {
      return serve_desktop_asset(impl->context->assets, req);
    }
    return bridge_reply(req, 404, bridge_error_body("not found"));
  });

  http::ServerLimits limits;
  limits.body_limit = wire::kBodyLimit;
  limits.websocket_idle_timeout = kEventsIdleTimeout;
  runtime::spawn(app.executor, serve_bridge(*impl->listener, std::move(router), limits));
  log::info(kBridgeTarget, "ipc bridge listening",
            {{"address", "127.0.0.1:" + std::to_string(impl->port)}, {"token_file", impl->token_file.string()}});
  return std::unique_ptr<IpcBridge>(new IpcBridge(std::move(impl)));
}

IpcBridge::~IpcBridge() {
  impl_->close_events();
  // Open connections end with the runtime; new ones are no longer taken.
  impl_->listener->close();
  std::error_code ignored;
  std::filesystem::remove(impl_->token_file, ignored);
}

std::uint16_t IpcBridge::port() const { return impl_->port; }

const std::filesystem::path& IpcBridge::token_file() const { return impl_->token_file; }

}  // namespace quorel::desktop
