#include "auto_sync/scheduler.hpp"

#include "auto_sync/lock.hpp"
#include "log/log.hpp"
#include "runtime/runtime.hpp"
#include "sync_jobs/trigger_times.hpp"
#include "util/calendar.hpp"
#include "wire/text.hpp"

#include <set>
#include <tuple>

namespace quorel::auto_sync {

namespace {

namespace chr = std::chrono;

const std::string& scheduler_log_target() {
  static const std::string target = log::target("auto_sync::scheduler");
  return target;
}

struct LocalMoment {
  chr::sys_days day;
  chr::minutes time_of_day;
  unsigned weekday_bit;  // 0 Monday … 6 Sunday
};

LocalMoment local_moment(chr::system_clock::time_point now) {
  auto local = chr::floor<chr::minutes>(now + chr::minutes(util::kLocalOffset));
  auto day = chr::floor<chr::days>(local);
  return {day, local - day, chr::weekday{day}.iso_encoding() - 1};
}

}  // namespace

runtime::awaitable<void> auto_sync_scheduler(std::shared_ptr<runtime::Clock> clock, std::shared_ptr<db::Pool> pool,
                                             JobRunner run) {
  const auto started = local_moment(clock->system_now());
  // (job, day, trigger time) of the triggers already run (or passed before the start) today.
  std::set<std::tuple<std::string, chr::sys_days, chr::minutes>> done;
  for (;;) {
    co_await clock->sleep(kSchedulerWake);
    const auto now = local_moment(clock->system_now());
    std::erase_if(done, [&](const auto& d) { return std::get<1>(d) != now.day; });
    for (const char* name : {"import", "saat"}) {
      auto load = [pool, name] { return load_auto_sync_job(*pool, name); };
      auto job = co_await runtime::spawn_blocking(std::move(load));
      if (!job) {
        log::warn(scheduler_log_target(), std::string("auto_sync: iş okunamadı (") + name + "): " + job.error());
        continue;
      }
      if (!job->enabled || ((job->weekdays >> now.weekday_bit) & 1) == 0) continue;
      for (const auto& [at, span] : sync_jobs::collect_trigger_times(job->triggers)) {
        if (at > now.time_of_day) continue;
        auto key = std::make_tuple(std::string(name), now.day, at);
        if (done.contains(key)) continue;
        if (now.day == started.day && at < started.time_of_day) {
          done.insert(key);
          continue;
        }
        auto permit = try_provider_operation();
        if (!permit) continue;  // busy: the next wake-up tries again
        done.insert(key);
        co_await run(*job, span);
      }
    }
  }
}

}  // namespace quorel::auto_sync
