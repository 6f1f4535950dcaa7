// The desktop's one connection to the maker's relay for the phones outside the LAN: it joins the
// relay as the producer of the link's access code, runs the phone session loop over the link
// while it is up, keeps it alive with pings, notices a silent or stalled link and reconnects with
// back-off until it is stopped.
#pragma once

#include "core/events.hpp"
#include "db/queries/settings_rows.hpp"
#include "http/ws_client.hpp"
#include "mobile/crypto.hpp"
#include "mobile/dispatch.hpp"
#include "runtime/runtime.hpp"
#include "runtime/sync.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quorel::mobile {

struct MobileProducerTimings {
  // Longest wait for the next frame of any kind, pings and pongs included.
  std::chrono::milliseconds read_idle{45000};
  // One ping per period, the first one period after the writer starts.
  std::chrono::milliseconds keepalive{15000};
  std::chrono::milliseconds send_limit{10000};  // a text or a ping
  std::chrono::milliseconds close_limit{2000};  // the goodbye, outcome ignored
  std::chrono::milliseconds connect_limit{10000};
  // The delay before the next attempt; empty: reconnect_backoff_delay.
  std::function<std::chrono::milliseconds(std::uint32_t attempt)> backoff;
  std::string ca_file;  // extra trust anchors for wss:// (tests only)
};

// The relay address without trailing "/", then "/ws?code=…&role=producer&token=…", both values
// percent-encoded.
std::string mobile_relay_url(std::string_view relay_url, std::string_view access_code, std::string_view token);

// Puts every text message on `inbound` as it came; ends (closing the queue by dropping its
// sender) on a close message, the end of the stream, a read error, or `idle_limit` without any
// frame.
runtime::awaitable<void> mobile_producer_reader(http::WsClient ws, runtime::Sender<std::string> inbound,
                                                std::chrono::milliseconds idle_limit);

// Sends the queued texts and a ping every keepalive period, each within the send limit. A failed
// or late send fires `dead_link` and ends without a goodbye; a closed queue ends with a close
// message. `dead_link` is dropped unfired otherwise.
runtime::awaitable<void> mobile_producer_writer(http::WsClient ws, runtime::Receiver<std::string> outbound,
                                                runtime::Sender<bool> dead_link, MobileProducerTimings timings);

struct MobileProducerArgs {
  db::MobileLinkRow link;
  Bytes32 desktop_secret{};
  runtime::BroadcastSender<core::AppEvent> events{1};
  std::shared_ptr<const MobileServiceContext> service;
};

// The task body: ends when the stop signal is set or its sender dropped, or at once (with a
// warning) for an empty or insecure relay address (wss://, or ws:// to the loopback only).
runtime::awaitable<void> run_mobile_producer(runtime::StopReceiver stop, MobileProducerArgs args,
                                             MobileProducerTimings timings = {});

// Spawns the producer detached and answers its stop signal; never fails.
std::shared_ptr<runtime::StopSignal> spawn_mobile_producer(runtime::Executor executor, MobileProducerArgs args,
                                                           MobileProducerTimings timings = {});

}  // namespace quorel::mobile
