// The producer of a screen fed on the LAN: it greets every viewer the LAN server hands it, sends
// each one its first snapshot, then broadcasts a fresh sealed snapshot on every trigger, record
// update and period, and a sealed ping between them. Each viewer has a writer task of its own,
// fed through a queue, and a peer task that reads what the viewer says.
#pragma once

#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "screens/registry.hpp"

#include <chrono>
#include <cstddef>

namespace quorel::screens {

struct LocalProducerTimings {
  std::chrono::milliseconds snapshot_period{30000};
  std::chrono::milliseconds ping_period{8000};
  // A viewer that has not said "ready" by then gets its first snapshot anyway.
  std::chrono::milliseconds first_snapshot_delay{1500};
  // A send still running at this limit ends the viewer's link.
  std::chrono::milliseconds send_limit{10000};
  // A viewer whose unsent messages pass this size is closed and detached.
  std::size_t queue_limit = 8 * 1024 * 1024;
};

// The longest message a LAN viewer may send (viewers send only "ready" and "ka").
inline constexpr std::size_t kViewerMessageLimit = 64 * 1024;

// The task body: ends after a failed key derivation, when shutdown turns true or its sender is
// gone, or when the trigger's sender is gone. The status of the screen in `args.statuses` follows.
runtime::awaitable<void> run_local_producer(ProducerArgs args, LocalProducerTimings timings = {});
runtime::TaskHandle start_local_producer(runtime::Executor executor, ProducerArgs args,
                                         LocalProducerTimings timings = {});

}  // namespace quorel::screens
