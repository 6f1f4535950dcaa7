#include "attendance/auto_compute.hpp"

#include "attendance/day.hpp"
#include "attendance/rules.hpp"
#include "log/log.hpp"
#include "runtime/runtime.hpp"
#include "util/calendar.hpp"
#include "wire/text.hpp"

#include <boost/asio/this_coro.hpp>

#include <exception>

namespace quorel::attendance {

std::vector<std::chrono::year_month_day> collect_due_compute_dates(const PendingDates& pending,
                                                                   std::chrono::steady_clock::time_point now,
                                                                   std::chrono::nanoseconds quiet,
                                                                   std::chrono::nanoseconds max_wait) {
  std::vector<std::chrono::year_month_day> due;
  for (const auto& [date, entry] : pending) {
    if (now - entry.last_requested >= quiet || now - entry.first_requested >= max_wait) due.push_back(date);
  }
  return due;
}

std::optional<std::chrono::nanoseconds> next_actual_start_delay(std::span<const PlanDraft> drafts,
                                                                std::chrono::system_clock::time_point now) {
  const auto at = std::chrono::time_point_cast<std::chrono::nanoseconds>(now);
  std::optional<std::chrono::nanoseconds> best;
  for (const auto& d : drafts) {
    if (!d.actual_start_at) continue;
    const auto& t = d.actual_start_at->value();
    if (!t || t->instant <= at) continue;
    auto ahead = t->instant - at;
    if (ahead > std::chrono::seconds(120)) continue;
    if (!best || ahead < *best) best = ahead;
  }
  return best;
}

namespace {

const std::string& worker_log_target() {
  static const std::string t = log::target("comparison_auto");
  return t;
}

runtime::awaitable<void> delayed_day_notification(std::chrono::nanoseconds delay, AutoComputeNotify notify,
                                                  std::chrono::year_month_day date,
                                                  std::shared_ptr<runtime::Clock> clock) {
  co_await clock->sleep(delay);
  auto task = notify(date);
  co_await std::move(task);
}

runtime::awaitable<void> compute_due_date(std::shared_ptr<db::Pool> pool, const AutoComputeNotify& notify,
                                          std::chrono::year_month_day date, std::shared_ptr<runtime::Clock> clock) {
  auto job = [pool, date, clock]() -> db::Result<std::vector<PlanDraft>> {
    try {
      auto rules = load_day_compute_rules_for_recompute(*pool, date, clock->system_now());
      return recompute_and_store_day(*pool, rules, date, clock->system_now());
    } catch (const std::exception& e) {
      return std::unexpected(std::string(e.what()));
    }
  };
  auto drafts = co_await runtime::spawn_blocking(std::move(job));
  if (!drafts) {
    log::error(worker_log_target(), "auto-compute actual failed",
               {{"date", util::date_text(date)}, {"e", drafts.error()}});
    co_return;
  }
  if (notify) {
    auto task = notify(date);
    co_await std::move(task);
  }
  if (auto delay = next_actual_start_delay(*drafts, clock->system_now()); delay && notify) {
    auto executor = co_await boost::asio::this_coro::executor;
    runtime::spawn(executor, delayed_day_notification(*delay, notify, date, clock));
  }
}

runtime::awaitable<void> run_auto_compute_worker(runtime::Receiver<std::chrono::year_month_day> days,
                                                 std::shared_ptr<db::Pool> pool, AutoComputeNotify notify,
                                                 AutoComputeTimings timings, std::shared_ptr<runtime::Clock> clock) {
  PendingDates pending;
  auto record = [&](std::chrono::year_month_day date) {
    const auto now = clock->steady_now();
    auto [it, inserted] = pending.try_emplace(date, PendingCompute{now, now});
    if (!inserted) it->second.last_requested = now;
  };
  for (;;) {
    if (pending.empty()) {
      // Nothing to wait for: sleep until a request comes, or every sender is gone.
      auto first = co_await days.recv();
      if (!first) co_return;
      record(*first);
    }
    co_await clock->sleep(timings.tick_interval);
    while (auto more = days.try_recv()) record(*more);
    if (days.is_finished()) co_return;  // the dates still pending are dropped with the worker

    if (!local_today(clock->system_now())) {
      // The calendar cannot hold the clock's time: no date can be judged today or not.
      log::error(worker_log_target(), "auto-compute: local time out of range; tick skipped");
      continue;
    }
    const auto due = collect_due_compute_dates(pending, clock->steady_now(), timings.quiet_period, timings.max_wait);
    for (const auto& date : due) {
      pending.erase(date);
      auto step = compute_due_date(pool, notify, date, clock);
      co_await std::move(step);
    }
  }
}

}  // namespace

AutoComputeSender spawn_auto_compute_worker(boost::asio::any_io_executor executor, std::shared_ptr<db::Pool> pool,
                                            AutoComputeNotify notify, AutoComputeTimings timings,
                                            std::shared_ptr<runtime::Clock> clock) {
  auto [sender, receiver] = runtime::unbounded_channel<std::chrono::year_month_day>();
  if (!clock) clock = runtime::system_clock();
  runtime::spawn(executor, run_auto_compute_worker(std::move(receiver), std::move(pool), std::move(notify), timings,
                                                   std::move(clock)));
  return std::move(sender);
}

}  // namespace quorel::attendance
