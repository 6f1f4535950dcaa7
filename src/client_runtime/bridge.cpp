#include "client_runtime/bridge.hpp"

#include "core/events.hpp"
#include "http/message.hpp"
#include "http/ws_client.hpp"
#include "log/log.hpp"

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <random>
#include <utility>

namespace quorel::client_runtime {

namespace {

const std::string& bridge_target() {
  static const std::string t = log::target("client_runtime::bridge");
  return t;
}

template <std::size_t... I>
bool names_an_app_event(std::string_view name, std::index_sequence<I...>) {
  return ((core::event_name(core::AppEvent(std::in_place_index<I>)) == name) || ...);
}

std::chrono::milliseconds draw_jitter(std::chrono::milliseconds max) {
  thread_local std::mt19937 rng{std::random_device{}()};
  std::uniform_int_distribution<long> pick(0, std::max<long>(0, static_cast<long>(max.count())));
  return std::chrono::milliseconds(pick(rng));
}

nlohmann::json link_state(std::string_view state) { return nlohmann::json{{"state", state}}; }

enum class Attempt { ended, rejected, failed };

}  // namespace

std::string hub_events_url(std::string_view hub_url) {
  std::string out;
  if (hub_url.starts_with("https://")) {
    out = "wss://" + std::string(hub_url.substr(8));
  } else if (hub_url.starts_with("http://")) {
    out = "ws://" + std::string(hub_url.substr(7));
  } else {
    out = "ws://" + std::string(hub_url);
  }
  return out + "/api/events";
}

std::chrono::milliseconds bridge_backoff_delay(std::uint32_t failures, std::chrono::milliseconds jitter,
                                               const BridgeTimings& timings) {
  const auto shift = std::min<std::uint32_t>(failures, 5);
  std::chrono::milliseconds base = std::min<std::chrono::milliseconds>(timings.base * (1 << shift), timings.cap);
  return base + jitter;
}

std::optional<HubEvent> parse_hub_event(std::string_view text) {
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (!value.is_object()) return std::nullopt;
  auto type = value.find("type");
  if (type == value.end() || !type->is_string()) return std::nullopt;
  HubEvent e{type->get<std::string>(), nullptr};
  if (auto data = value.find("data"); data != value.end()) e.data = std::move(*data);
  return e;
}

bool is_bridged_event(std::string_view name) {
  return names_an_app_event(name, std::make_index_sequence<std::variant_size_v<core::AppEvent>>{});
}

void bridge_emit(const BridgeContext& ctx, std::string_view event, const nlohmann::json& payload) {
  auto r = ctx.emit ? ctx.emit(event, payload) : std::expected<void, std::string>();
  if (!r) {
    log::warn(bridge_target(), "istemci köprüsü: olay masaüstü kabuğu üzerinden iletilemedi",
              {{"error", r.error()}, {"event", std::string(event)}});
  }
}

namespace {

// One connection: opens it, forwards its events until it ends, and tells how it went.
runtime::awaitable<Attempt> bridge_attempt(const BridgeContext& ctx, HubClient& rt, bool reconnection) {
  const std::string url = hub_events_url(rt.client_hub_url());
  auto cookie = rt.hub_session_cookie();
  if (!cookie || !http::is_visible_ascii(*cookie)) co_return Attempt::failed;

  http::WsClientOptions options;
  options.headers = {{"cookie", *cookie}};
  options.connect_timeout = ctx.timings.connect_timeout;
  options.ca_file = ctx.ca_file;
  auto executor = co_await boost::asio::this_coro::executor;
  auto connected = co_await http::WsClient::connect(executor, url, std::move(options));
  if (!connected) {
    const auto& e = connected.error();
    if (e.kind == http::WsConnectError::Kind::refused && e.status == 401) co_return Attempt::rejected;
    if (e.kind != http::WsConnectError::Kind::invalid_url) {
      log::debug(bridge_target(), "istemci köprüsü: WS bağlanamadı", {{"error", e.message}});
    }
    co_return Attempt::failed;
  }
  auto ws = std::move(*connected);

  rt.link_connected.store(true);
  bridge_emit(ctx, "client_link_state", link_state("connected"));
  if (reconnection) {
    // What changed on the hub while the link was down is unknown: the interface reloads.
    bridge_emit(ctx, "plans_updated", nullptr);
    bridge_emit(ctx, "tenant_config_updated", nullptr);
  }
  for (;;) {
    auto message = co_await ws.read();
    if (!message) break;
    if (!message->text) continue;
    auto event = parse_hub_event(message->data);
    if (!event) continue;
    // Only the application's own events: whatever answers at the hub's address must not raise
    // this copy's link and session events, or anything else the window listens to.
    if (!is_bridged_event(event->type)) {
      log::debug(bridge_target(), "istemci köprüsü: bilinmeyen olay atlandı", {{"event", event->type}});
      continue;
    }
    bridge_emit(ctx, event->type, event->data);
  }
  ws.drop();
  co_return Attempt::ended;
}

}  // namespace

runtime::awaitable<void> run_hub_event_bridge(BridgeContext ctx, std::shared_ptr<HubClient> rt) {
  std::uint32_t failures = 0;
  bool connected_before = false;
  bool expiry_reported = false;
  for (;;) {
    if (!rt->client_mode_active()) {
      co_await ctx.clock->sleep(ctx.timings.signed_out_wait);
      continue;
    }
    const bool reconnection = connected_before || failures != 0;
    auto attempt = bridge_attempt(ctx, *rt, reconnection);
    switch (co_await std::move(attempt)) {
      case Attempt::ended:
        connected_before = true;
        expiry_reported = false;
        failures = 0;
        break;
      case Attempt::rejected:
        if (!expiry_reported) {
          bridge_emit(ctx, "client_session_expired", nullptr);
          expiry_reported = true;
        }
        if (failures != UINT32_MAX) ++failures;
        break;
      case Attempt::failed:
        if (failures != UINT32_MAX) ++failures;
        break;
    }
    rt->link_connected.store(false);
    bridge_emit(ctx, "client_link_state", link_state("reconnecting"));
    co_await ctx.clock->sleep(bridge_backoff_delay(failures, draw_jitter(ctx.timings.jitter_max), ctx.timings));
  }
}

}  // namespace quorel::client_runtime
