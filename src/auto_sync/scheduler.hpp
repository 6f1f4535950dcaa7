// The scheduler of the two sync jobs: wakes every 30 s on its clock, reads both jobs afresh and
// starts an enabled job once per day and trigger, at the first wake-up at or after the trigger's
// time (+03:00) on a weekday the job covers.
#pragma once

#include "auto_sync/config.hpp"
#include "runtime/clock.hpp"
#include "runtime/condition.hpp"

#include <chrono>
#include <functional>
#include <memory>

namespace quorel::db {
class Pool;
}

namespace quorel::auto_sync {

inline constexpr std::chrono::seconds kSchedulerWake{30};

// Runs a job over a span; the scheduler holds the provider operation permit meanwhile.
using JobRunner = std::function<runtime::awaitable<void>(AutoSyncJob job, std::uint8_t span)>;

// Runs until cancelled. A trigger whose permit is taken ("busy") is tried again at the next
// wake-up; a trigger whose time had already passed when the scheduler started is not made up.
runtime::awaitable<void> auto_sync_scheduler(std::shared_ptr<runtime::Clock> clock, std::shared_ptr<db::Pool> pool,
                                             JobRunner run);

}  // namespace quorel::auto_sync
