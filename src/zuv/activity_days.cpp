#include "zuv/activity_days.hpp"

#include "wire/text.hpp"

namespace quorel::zuv {

std::optional<std::chrono::year_month_day> local_date_at(std::string_view rfc3339, std::int32_t offset_seconds) {
  auto t = wire::parse_rfc3339(rfc3339);
  if (!t) return std::nullopt;
  return std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(t->instant + std::chrono::seconds(offset_seconds)));
}

std::vector<std::chrono::year_month_day> collect_activity_local_dates(const std::vector<db::Activity>& activities,
                                                                      std::int32_t offset_seconds) {
  std::vector<std::chrono::year_month_day> out;
  for (const auto& a : activities) {
    if (auto d = local_date_at(a.activity_time, offset_seconds)) out.push_back(*d);
  }
  return out;
}

std::vector<db::Activity> collect_activities_on_day(const std::vector<db::Activity>& activities,
                                                    std::int32_t offset_seconds, std::chrono::year_month_day date) {
  std::vector<db::Activity> out;
  for (const auto& a : activities) {
    if (local_date_at(a.activity_time, offset_seconds) == date) out.push_back(a);
  }
  return out;
}

}  // namespace quorel::zuv
