// The producer of a screen fed through the maker's relay: it dials the relay as the screen's
// producer, greets every viewer the relay announces, has each one's first snapshot and the
// periodic and triggered broadcasts sent, keeps the link alive with sealed pings, and reconnects
// with back-off until it is stopped or another producer takes the screen's place.
#pragma once

#include "http/ws_client.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "screens/registry.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace quorel::screens {

struct ServerProducerTimings {
  std::chrono::milliseconds snapshot_period{30000};
  std::chrono::milliseconds ping_period{8000};
  std::chrono::milliseconds idle_check{5000};
  // More silence than this from the relay ends the session.
  std::chrono::milliseconds idle_limit{45000};
  std::chrono::milliseconds first_snapshot_delay{1500};
  std::chrono::milliseconds keepalive{15000};
  std::chrono::milliseconds send_limit{10000};
  std::chrono::milliseconds close_limit{2000};
  std::chrono::milliseconds connect_limit{10000};
  // The delay before the next attempt; empty: reconnect_backoff_delay.
  std::function<std::chrono::milliseconds(std::uint32_t attempt)> backoff;
  // Extra trust anchors for wss:// (tests only).
  std::string ca_file;
};

// Where the relay is and which rule named it ("screens.relay_url", "tenant_default",
// "jwt.aud_fallback"); nothing when no rule gives an address.
struct RelayAddress {
  std::string url;
  std::string source;
};
std::optional<RelayAddress> resolve_relay_url(const ScreenRecord& screen, std::string_view tenant_default);

// The relay address without trailing '/', then "/ws?code=…&role=producer&token=…", both values
// percent-encoded.
std::string relay_connect_url(std::string_view relay, std::string_view access_code, std::string_view token);

// The task body. The screen's entry of `args.statuses` follows its state; it ends after a start-up
// failure (key, JWT, relay address, an insecure relay address), on "replaced", or on shutdown (a
// shutdown sender dropped without true and a closed trigger count as shutdown).
runtime::awaitable<void> run_server_producer(ProducerArgs args, ServerProducerTimings timings = {});
runtime::TaskHandle start_server_producer(runtime::Executor executor, ProducerArgs args,
                                          ServerProducerTimings timings = {});

}  // namespace quorel::screens
