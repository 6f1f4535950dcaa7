// The hub event bridge: while the client holds a hub session, a WebSocket to the hub's
// /api/events whose application events are raised again in this copy's window, together with the
// state of the link ("client_link_state") and the end of the session ("client_session_expired").
#pragma once

#include "client_runtime/runtime.hpp"
#include "runtime/clock.hpp"
#include "runtime/condition.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorel::client_runtime {

struct BridgeTimings {
  std::chrono::milliseconds signed_out_wait{3000};  // between checks while no session is held
  std::chrono::milliseconds base{1000};             // the delay after an open connection ended
  std::chrono::milliseconds cap{30000};
  std::chrono::milliseconds jitter_max{500};  // added at random, both ends included
  std::chrono::milliseconds connect_timeout{10000};
};

// Raises an event in this copy's windows; an error text when the shell refuses it.
using BridgeEmitFn = std::function<std::expected<void, std::string>(std::string_view event, const nlohmann::json& payload)>;

struct BridgeContext {
  std::shared_ptr<runtime::Clock> clock;
  BridgeEmitFn emit;
  BridgeTimings timings;
  std::string ca_file;  // extra trust anchors of the wss connection (tests)
};

// The hub's address with http(s) turned into ws(s), then "/api/events".
std::string hub_events_url(std::string_view hub_url);

// base x 2^min(failures, 5), capped, plus the jitter given (the caller draws it).
std::chrono::milliseconds bridge_backoff_delay(std::uint32_t failures, std::chrono::milliseconds jitter,
                                               const BridgeTimings& timings = {});

struct HubEvent {
  std::string type;
  nlohmann::json data;  // null when the message has none
};
// A text message that holds an event: a JSON object whose `type` is a text.
std::optional<HubEvent> parse_hub_event(std::string_view text);

// Whether the name is one of the application's own events, the only ones the hub's stream carries
// and the only ones raised again here.
bool is_bridged_event(std::string_view name);

// Raises the event; a refusal of the shell is logged and otherwise ignored.
void bridge_emit(const BridgeContext& ctx, std::string_view event, const nlohmann::json& payload);

// Runs for the life of the process.
runtime::awaitable<void> run_hub_event_bridge(BridgeContext ctx, std::shared_ptr<HubClient> rt);

}  // namespace quorel::client_runtime
