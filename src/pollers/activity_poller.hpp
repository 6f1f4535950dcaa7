// The activity poller: polls the Zuv server at the configured interval, passes new activities on,
// reports each poll as a status tick and rescans the people list once an hour. It runs until it
// is told to stop through its handle.
#pragma once

#include "core/port.hpp"
#include "pollers/poll.hpp"
#include "pollers/context.hpp"
#include "pollers/services.hpp"
#include "runtime/sync.hpp"
#include "runtime/task.hpp"

#include <chrono>
#include <cstdint>
#include <memory>

namespace quorel::pollers {

inline constexpr std::chrono::seconds kPeopleScanEvery{3600};
inline constexpr std::uint32_t kPeopleScanPageSize = 100;

// What one running activity poller owns.
using ActivityPollerContext = PollerContext;

// Starts the task with the interval signal at `interval_secs` and returns at once. The handle's
// task ends through stop_activity_poller; dropping the handle without it ends the task as well.
PollerHandle spawn_activity_poller(const core::AppPort& app, std::shared_ptr<db::Pool> pool,
                                        std::shared_ptr<zuv::ApiClient> client, std::uint64_t interval_secs,
                                        std::shared_ptr<screens::ScreenRegistry> registry,
                                        attendance::AutoComputeSender auto_compute,
                                        PollerServices services = default_poller_services());

// Sends a new interval to a running activity poller, which ends its current wait at once.
// False when the handle is not an activity poller's or its task no longer listens.
bool send_polling_interval(const PollerHandle& handle, std::uint64_t seconds);

// The task body; returns after a stop (or once its handle is gone).
runtime::awaitable<void> run_activity_poller(std::shared_ptr<const ActivityPollerContext> context,
                                             runtime::StopReceiver stop,
                                             runtime::WatchReceiver<std::uint64_t> interval);

// The hourly rescan: people sync, automatic merge, candidate refresh, each logged on failure
// without skipping the next, then their events.
runtime::awaitable<void> periodic_people_scan(const ActivityPollerContext& context);

}  // namespace quorel::pollers
