#include "web_api/event_stream.hpp"

#include "accounts/users.hpp"
#include "db/pool.hpp"
#include "runtime/runtime.hpp"
#include "web_api/sessions.hpp"
#include "web_api/state.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <nlohmann/json.hpp>

namespace quorel::web_api {

namespace {
// A session confirmed valid is asked again only after this long, so a burst of events costs one
// database read per socket; at once when a session was revoked anywhere in the process since.
constexpr std::chrono::seconds kSessionRecheck{1};

bool is_unit_event(const core::AppEvent& e) {
  return std::holds_alternative<core::event::PlansUpdated>(e) ||
         std::holds_alternative<core::event::TenantConfigUpdated>(e);
}

runtime::awaitable<void> discard_incoming(http::WebSocket ws) {
  for (;;) {
    http::Incoming in = co_await ws.read();
    if (in == http::Incoming::close || in == http::Incoming::failed) break;
  }
  ws.drop();
}

// Whether the stream may go on sending: the session of the socket is not signed out, still
// exists, is unexpired and belongs to a desktop account.
runtime::awaitable<bool> session_still_valid(const std::shared_ptr<WebServerState>& state,
                                             const std::string& token_hash) {
  if (state->sign_outs->refused(token_hash)) co_return false;  // its row may still be there
  auto check = [&state, &token_hash]() -> bool {
    auto conn = state->pool->acquire();
    if (!conn) return false;
    auto valid = web_session_still_valid(**conn, token_hash);
    return valid && *valid;
  };
  co_return co_await runtime::spawn_blocking(std::move(check));
}

runtime::awaitable<void> forward_events(http::WebSocket ws, runtime::BroadcastReceiver<core::AppEvent>& rx,
                                        std::shared_ptr<WebServerState> state, std::string token_hash) {
  std::optional<std::chrono::steady_clock::time_point> confirmed_until;
  std::uint64_t confirmed_revocations = 0;  // the count before the last confirmation
  try {
    for (;;) {
      auto next = co_await rx.recv();
      if (!next) {
        if (next.error().kind == runtime::RecvError::Kind::lagged) continue;  // the missed events are lost
        break;                                                                // closed: the process ends
      }
      const auto now = state->clock->steady_now();
      // A sign-out, a password change or a deleted account counts its revocation before it
      // answers: asked again then, no event follows that answer.
      const std::uint64_t revocations = accounts::session_revocations();
      if (!confirmed_until || now >= *confirmed_until || revocations != confirmed_revocations) {
        if (!co_await session_still_valid(state, token_hash)) break;
        confirmed_until = now + kSessionRecheck;
        confirmed_revocations = revocations;
      }
      std::string text;
      try {
        text = web_event_json(*next);
      } catch (const std::exception&) {
        continue;
      }
      if (!co_await ws.send_text(std::move(text))) break;
    }
  } catch (const std::exception&) {
    // cancelled: the browser went away
  }
  ws.drop();
}

runtime::awaitable<void> event_loop(http::WebSocket ws, runtime::BroadcastReceiver<core::AppEvent> rx,
                                    std::shared_ptr<WebServerState> state, std::string token_hash) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto reading = discard_incoming(ws);
  auto sending = forward_events(ws, rx, std::move(state), std::move(token_hash));
  try {
    co_await (std::move(reading) || std::move(sending));
  } catch (const std::exception&) {
  }
  ws.drop();
}
}  // namespace

std::string web_event_json(const core::AppEvent& event) {
  nlohmann::ordered_json j;
  j["type"] = core::event_name(event);
  if (!is_unit_event(event)) j["data"] = core::event_payload(event);
  std::string out;
  out.reserve(128);
  out = j.dump();
  return out;
}

std::optional<http::Response> websocket_upgrade_refusal(const http::Request& req) {
  if (req.method != "GET") return http::Response::text(405, "Request method must be `GET`");
  auto connection = req.header("connection");
  if (!connection || !http::has_token(*connection, "upgrade")) {
    return http::Response::text(400, "Connection header did not include 'upgrade'");
  }
  auto upgrade = req.header("upgrade");
  if (!upgrade || !http::iequals(*upgrade, "websocket")) {
    return http::Response::text(400, "`Upgrade` header did not include 'websocket'");
  }
  auto version = req.header("sec-websocket-version");
  if (!version || *version != "13") {
    return http::Response::text(400, "`Sec-WebSocket-Version` header did not include '13'");
  }
  if (!req.has_header("sec-websocket-key")) return http::Response::text(400, "`Sec-WebSocket-Key` header missing");
  // Only an HTTP/1.1 connection can be handed over.
  if (req.version < 11) {
    return http::Response::text(426, "WebSocket request couldn't be upgraded since no upgrade state was present");
  }
  return std::nullopt;
}

runtime::awaitable<http::Response> event_stream_socket(std::shared_ptr<WebServerState> state,
                                                      const http::Request& req) {
  auto session = try_web_session_at_once(*state, req);
  if (!session) {
    auto check = [&state, &req] { return require_web_session(*state, req); };
    session = co_await runtime::spawn_blocking(std::move(check));
  }
  if (!*session) co_return std::move(session->error());
  if (auto refusal = websocket_upgrade_refusal(req)) co_return std::move(*refusal);

  std::string token_hash = sha256_hex(*session_cookie_value(request_cookie_text(req)));
  auto rx = state->event_hub.events.subscribe();
  http::Response r;
  r.status = 101;
  r.upgrade = [rx = std::move(rx), state, token_hash = std::move(token_hash)](http::WebSocket ws) mutable {
    return event_loop(std::move(ws), std::move(rx), std::move(state), std::move(token_hash));
  };
  co_return r;
}

}  // namespace quorel::web_api
