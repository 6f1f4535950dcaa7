#include "zuv/activity_days.hpp"


namespace quorel::zuv {

namespace {

std::optional<std::chrono::year_month_day> date_at(const std::optional<util::OffsetInstant>& t,
                                                   std::int32_t offset_seconds) {
  if (!t) return std::nullopt;
  return std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(t->instant + std::chrono::seconds(offset_seconds)));
}

}  // namespace

std::optional<std::chrono::year_month_day> local_date_at(std::string_view rfc3339, std::int32_t offset_seconds) {
  return date_at(util::parse_rfc3339(rfc3339), offset_seconds);
}

std::vector<std::chrono::year_month_day> collect_activity_local_dates(const std::vector<db::Activity>& activities,
                                                                      std::int32_t offset_seconds) {
  std::vector<std::chrono::year_month_day> out;
  for (const auto& a : activities) {
    if (auto d = date_at(a.activity_time.value(), offset_seconds)) out.push_back(*d);
  }
  return out;
}

std::vector<db::Activity> collect_activities_on_day(const std::vector<db::Activity>& activities,
                                                    std::int32_t offset_seconds, std::chrono::year_month_day date) {
  std::vector<db::Activity> out;
  for (const auto& a : activities) {
    if (date_at(a.activity_time.value(), offset_seconds) == date) out.push_back(a);
  }
  return out;
}

}  // namespace quorel::zuv
