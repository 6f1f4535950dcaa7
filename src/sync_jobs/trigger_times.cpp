#include "sync_jobs/trigger_times.hpp"

#include "util/utf8.hpp"

namespace quorel::sync_jobs {

std::optional<std::chrono::minutes> parse_trigger_time(std::string_view text) {
  const std::string_view t = util::trim_white_space(text);
  const std::size_t colon = t.find(':');
  if (colon != 1 && colon != 2) return std::nullopt;
  if (t.size() != colon + 3) return std::nullopt;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  int hour = 0;
  for (std::size_t i = 0; i < colon; ++i) {
    if (!digit(t[i])) return std::nullopt;
    hour = hour * 10 + (t[i] - '0');
  }
  if (!digit(t[colon + 1]) || !digit(t[colon + 2])) return std::nullopt;
  const int minute = (t[colon + 1] - '0') * 10 + (t[colon + 2] - '0');
  if (hour > 23 || minute > 59) return std::nullopt;
  return std::chrono::minutes(hour * 60 + minute);
}

}  // namespace quorel::sync_jobs
