#include "mobile/lesson_time.hpp"

#include "util/calendar.hpp"
#include "wire/text.hpp"

namespace quorel::mobile {

std::optional<WallClock> parse_lesson_time_text(std::string_view text) {
  if (auto t = util::parse_rfc3339(text)) {
    return WallClock((t->instant + t->offset).time_since_epoch());
  }
  if (auto t = util::parse_wall_clock(text)) return WallClock(*t);
  return std::nullopt;
}

std::optional<WallClock> latest_time_not_after(std::vector<std::string> texts, WallClock bound) {
  std::optional<WallClock> latest;
  for (const auto& text : texts) {
    auto t = parse_lesson_time_text(text);
    if (!t || *t > bound) continue;
    if (!latest || *t >= *latest) latest = *t;
  }
  return latest;
}

}  // namespace quorel::mobile
