#pragma once

#include "attendance/drafts.hpp"
#include "attendance/fwd.hpp"
#include "db/fwd.hpp"
#include "runtime/clock.hpp"
#include "runtime/sync.hpp"
#include "runtime/task.hpp"

#include "runtime/awaitable.hpp"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace quorel::attendance {

// Called with a day whose plans were recomputed; the worker awaits the task it answers.
using AutoComputeNotify = std::function<runtime::awaitable<void>(std::chrono::year_month_day)>;

// The worker's timings: a date is due once no request for it came for the quiet period, or at the
// latest max_wait after its first pending request; due dates are looked for every tick.
struct AutoComputeTimings {
  std::chrono::milliseconds quiet_period{3000};
  std::chrono::milliseconds max_wait{10000};
  std::chrono::milliseconds tick_interval{500};
};

// When a pending date was first and last requested since it was last taken for computing.
struct PendingCompute {
  std::chrono::steady_clock::time_point first_requested;
  std::chrono::steady_clock::time_point last_requested;
};
using PendingDates = std::map<std::chrono::year_month_day, PendingCompute>;

// The dates quiet for at least `quiet`, or first requested at least `max_wait` ago.
std::vector<std::chrono::year_month_day> collect_due_compute_dates(const PendingDates& pending,
                                                                   std::chrono::steady_clock::time_point now,
                                                                   std::chrono::nanoseconds quiet,
                                                                   std::chrono::nanoseconds max_wait);

// The time until the earliest stored actual start that lies after now and at most 120 s ahead.
std::optional<std::chrono::nanoseconds> next_actual_start_delay(std::span<const PlanDraft> drafts,
                                                                std::chrono::system_clock::time_point now);

// Spawns the worker, which runs until every sender is gone, and answers its sender. Each due date
// is recomputed and stored with its rules (the educator-exit exemption only for today), then the
// notifier runs, and once more right after a lesson's actual start that was at most two minutes
// away has passed.
AutoComputeSender spawn_auto_compute_worker(boost::asio::any_io_executor executor, std::shared_ptr<db::Pool> pool,
                                            AutoComputeNotify notify, AutoComputeTimings timings,
                                            std::shared_ptr<runtime::Clock> clock = runtime::system_clock());

}  // namespace quorel::attendance
