// Poller starters for tests: each start spawns a task that only waits for its stop signal, and is
// counted.
#pragma once

#include "core/pollers.hpp"
#include "runtime/runtime.hpp"

#include <atomic>

namespace quorel::test {

class CountingPollers {
 public:
  explicit CountingPollers(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}

  core::PollerHandle start() {
    ++started;
    auto h = std::make_shared<runtime::StoppableTask>();
    auto body = [](runtime::StopReceiver stop) -> runtime::awaitable<void> { co_await stop.wait(); };
    h->task = runtime::spawn(executor_, body(h->stop.subscribe()));
    return h;
  }
  core::PollerStarters starters() {
    core::PollerStarters s;
    s.load_polling_interval = [](db::Pool&) { return 1u; };
    s.spawn_activity_poller = [this](const core::AppHandle&, auto, auto, std::uint32_t, auto, auto) { return start(); };
    s.spawn_manual_match_poller = [this](const core::AppHandle&, auto, auto, auto, auto) { return start(); };
    return s;
  }
  // Signals stop to the pollers a state holds.
  static void stop_all(core::AppState& state) {
    for (auto* slot : {&state.poller, &state.manual_match_poller})
      if (auto h = (*slot)->take(); h && *h) (*h)->stop.signal();
  }

  std::atomic<int> started{0};

 private:
  boost::asio::any_io_executor executor_;
};

}  // namespace quorel::test
