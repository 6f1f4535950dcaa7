// The steps the LAN and the server producers share: a screen's snapshot sealed for its viewers,
// the status published in the registry's map, and the times their logs and messages carry.
#pragma once

#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "screens/registry.hpp"
#include "screens/stream.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace quorel::screens {

// What a producer's tasks share of its screen: the record's id, the pool, the key, the timings and
// the status it publishes, the status under its own lock.
template <class Timings>
struct ProducerScreen {
  std::int64_t id = 0;
  std::shared_ptr<db::Pool> pool;
  ScreenKey key{};
  Timings timings;
  std::shared_ptr<StatusMap> statuses;
  // The program's clock: the screen's day and the time the stream sends.
  std::shared_ptr<runtime::Clock> clock = runtime::system_clock();

  std::mutex status_mu;
  ScreenRuntimeStatus status;

  // The producer's screen and pool from its arguments; without a map of its own it publishes in a
  // map of its own.
  template <class Args>
  void take(const Args& args, const Timings& t) {
    id = args.record.id;
    pool = args.pool;
    timings = t;
    statuses = args.statuses ? args.statuses : std::make_shared<StatusMap>();
    if (args.clock) clock = args.clock;
    status.id = id;
  }
};

// A snapshot sealed with the screen's key, and the size of its plaintext.
struct SealedSnapshot {
  nlohmann::json sealed;
  std::size_t bytes = 0;
};
// The step that failed ("compute", "serialization" or "encryption") and its error.
struct SnapshotFailure {
  std::string_view step;
  std::string error;
};

// The record's snapshot computed at `now`, written and sealed.
runtime::awaitable<std::expected<SealedSnapshot, SnapshotFailure>> sealed_screen_snapshot(
    std::shared_ptr<db::Pool> pool, ScreenKey key, ScreenRecord record, std::chrono::system_clock::time_point now);

// The screen's status as every reader of the map sees it from now on.
void publish_screen_status(StatusMap& statuses, std::int64_t id, const ScreenRuntimeStatus& status);

// The milliseconds since `start`, as the logs write them.
std::string producer_elapsed_ms(std::chrono::steady_clock::time_point start);
// The clock's time as the stream writes it.
std::string producer_now_text(const runtime::Clock& clock);

}  // namespace quorel::screens
