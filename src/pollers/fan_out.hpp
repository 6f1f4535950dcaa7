// Passing new activities and automatic merges on: display-screen producers are woken and the
// touched days are queued for the recomputation of actual lesson times.
#pragma once

#include "db/activity.hpp"
#include "pollers/services.hpp"
#include "screens/registry.hpp"
#include "attendance/auto_compute.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::pollers {

inline constexpr std::string_view kAutoComputeChannelClosed = "auto_compute_channel_closed";

// The calendar date of an RFC 3339 time at UTC+03:00; nothing when the text does not parse.
std::optional<std::chrono::year_month_day> local_date_of(std::string_view rfc3339);
// A strict "%Y-%m-%d" date.
std::optional<std::chrono::year_month_day> parse_plain_date(std::string_view text);

// The distinct local dates of the activities, ascending; unparsable times are left out.
std::vector<std::chrono::year_month_day> activity_local_dates(const std::vector<db::Activity>& activities);

// Wakes every screen producer, then sends the activities' local dates, ascending, to the
// auto-compute worker. An empty list touches nothing. A closed channel stops the sends with
// "auto_compute_channel_closed".
std::expected<void, std::string> fan_out_activity_changes(screens::ScreenRegistry& registry,
                                                          const attendance::AutoComputeSender& auto_compute,
                                                          const std::vector<db::Activity>& activities);
// The same operation under the name the verification command knows it by.
inline std::expected<void, std::string> fan_out_new_activities(screens::ScreenRegistry& registry,
                                                               const attendance::AutoComputeSender& auto_compute,
                                                               const std::vector<db::Activity>& activities) {
  return fan_out_activity_changes(registry, auto_compute, activities);
}

// For each merge: reloads its screens (a failed reload is logged and skipped), sends its dates as
// written (unparsable ones skipped, repeats kept); then wakes every producer once. A closed
// channel ends it at once with "auto_compute_channel_closed", without the final wake-up.
runtime::awaitable<std::expected<void, std::string>> fan_out_auto_merges(
    std::shared_ptr<screens::ScreenRegistry> registry, attendance::AutoComputeSender auto_compute,
    std::vector<MergeResult> merges, const PollerServices& services);

struct AfterPollMerge {
  std::vector<MergeResult> merges;
  bool candidates_refreshed = false;
  std::uint64_t candidate_count = 0;
};

// When the store added people: the automatic merge, then the candidate refresh. Never fails;
// each failure is logged and leaves an empty list or the flag false.
runtime::awaitable<AfterPollMerge> after_poll_merge(std::shared_ptr<db::Pool> pool, std::uint64_t people_added,
                                                    const PollerServices& services);

}  // namespace quorel::pollers
