#include "sync_jobs/trigger_times.hpp"

#include "util/calendar.hpp"
#include "util/utf8.hpp"

namespace quorel::sync_jobs {

std::optional<std::chrono::minutes> parse_trigger_time(std::string_view text) {
  auto t = util::parse_clock_time(util::trim_white_space(text), util::ClockForm::two_digit_minutes);
  if (!t) return std::nullopt;
  return *t;
}

}  // namespace quorel::sync_jobs
