#include "pollers/fan_out.hpp"

#include "db/queries/activity_times.hpp"
#include "log/log.hpp"
#include "runtime/runtime.hpp"
#include "util/calendar.hpp"
#include "zuv/activity_days.hpp"

#include <algorithm>
#include <set>

namespace quorel::pollers {

namespace {

const std::string& poller_target() {
  static const std::string t = log::target("poller::task");
  return t;
}

std::string closed_error() { return std::string(kAutoComputeChannelClosed); }

}  // namespace

std::optional<std::chrono::year_month_day> local_date_of(std::string_view rfc3339) {
  return zuv::local_date_at(rfc3339, zuv::kLocalOffsetSeconds);
}

std::optional<std::chrono::year_month_day> parse_plain_date(std::string_view text) {
  // The merge writes its dates with two-digit months and days; nothing else is one of them.
  if (text.size() != 10) return std::nullopt;
  auto date = util::parse_date_checked(text);
  if (!date) return std::nullopt;
  return *date;
}

std::vector<std::chrono::year_month_day> activity_local_dates(const std::vector<db::Activity>& activities) {
  auto dates = zuv::collect_activity_local_dates(activities, zuv::kLocalOffsetSeconds);
  std::sort(dates.begin(), dates.end());
  dates.erase(std::unique(dates.begin(), dates.end()), dates.end());
  return dates;
}

std::expected<void, std::string> fan_out_activity_changes(screens::ScreenRegistry& registry,
                                                          const attendance::AutoComputeSender& auto_compute,
                                                          const std::vector<db::Activity>& activities) {
  if (activities.empty()) return {};
  screens::screen_registry_notify_all(registry);
  for (const auto& date : activity_local_dates(activities)) {
    if (!auto_compute.send(date)) return std::unexpected(closed_error());
  }
  return {};
}

runtime::awaitable<std::expected<void, std::string>> fan_out_auto_merges(
    std::shared_ptr<screens::ScreenRegistry> registry, attendance::AutoComputeSender auto_compute,
    std::vector<MergeResult> merges, const PollerServices& services) {
  if (merges.empty()) co_return std::expected<void, std::string>{};
  for (const auto& merge : merges) {
    for (auto id : merge.affected_screen_ids) {
      auto reloaded = co_await services.reload_screen(registry, id);
      if (!reloaded) {
        log::warn(poller_target(), "merge sonrası ekran reload başarısız",
                  {{"screen_id", std::to_string(id)}, {"error", reloaded.error()}});
      }
    }
    for (const auto& text : merge.affected_dates) {
      auto date = parse_plain_date(text);
      if (!date) continue;
      if (!auto_compute.send(*date)) co_return std::unexpected(closed_error());
    }
  }
  if (registry) screens::screen_registry_notify_all(*registry);
  co_return std::expected<void, std::string>{};
}

runtime::awaitable<AfterPollMerge> after_poll_merge(std::shared_ptr<db::Pool> pool, std::uint64_t people_added,
                                                    const PollerServices& services) {
  AfterPollMerge out;
  if (people_added == 0) co_return out;
  auto merge_job = [&services, pool] { return services.auto_merge_after_sync(*pool); };
  auto merged = co_await runtime::spawn_blocking(std::move(merge_job));
  if (merged) {
    out.merges = std::move(*merged);
  } else {
    log::warn(poller_target(), "poll sonrası otomatik kişi birleştirme başarısız", {{"error", merged.error()}});
  }
  auto refresh_job = [&services, pool] { return services.people.refresh_merge_candidates(*pool); };
  auto refreshed = co_await runtime::spawn_blocking(std::move(refresh_job));
  if (refreshed) {
    out.candidates_refreshed = true;
    out.candidate_count = *refreshed;
  } else {
    log::warn(poller_target(), "poll sonrası kişi birleştirme adayları yenilenemedi", {{"error", refreshed.error()}});
  }
  co_return out;
}

}  // namespace quorel::pollers
