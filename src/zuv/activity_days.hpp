// The calendar days of stored activities, read at a fixed offset (10800 s east in this program,
// never the machine's zone). A time text that does not read as RFC 3339 belongs to no day.
#pragma once

#include "db/activity.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quorel::zuv {

inline constexpr std::int32_t kLocalOffsetSeconds = 10800;

// The calendar date of an RFC 3339 time moved to the offset; nothing when the text does not read.
std::optional<std::chrono::year_month_day> local_date_at(std::string_view rfc3339, std::int32_t offset_seconds);

// The local date of each activity whose time reads, in the activities' order (repeats kept: the
// caller sorts and drops them where it needs a set).
std::vector<std::chrono::year_month_day> collect_activity_local_dates(const std::vector<db::Activity>& activities,
                                                                      std::int32_t offset_seconds);

// Copies of the activities whose time falls on the date at the offset, in their order.
std::vector<db::Activity> collect_activities_on_day(const std::vector<db::Activity>& activities,
                                                    std::int32_t offset_seconds, std::chrono::year_month_day date);

}  // namespace quorel::zuv
