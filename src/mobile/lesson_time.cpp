#include "mobile/lesson_time.hpp"

#include "wire/text.hpp"

namespace quorel::mobile {

namespace {

bool lesson_digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

// "YYYY-MM-DDTHH:MM:SS" and nothing else.
std::optional<WallClock> parse_plain_wall_clock(std::string_view s) {
  if (s.size() != 19 || s[10] != 'T' || s[13] != ':' || s[16] != ':') return std::nullopt;
  auto date = wire::parse_date_checked(s.substr(0, 10));
  int h = 0, m = 0, sec = 0;
  if (!date || !lesson_digits(s, 11, 2, h) || !lesson_digits(s, 14, 2, m) || !lesson_digits(s, 17, 2, sec)) {
    return std::nullopt;
  }
  if (h > 23 || m > 59 || sec > 59) return std::nullopt;
  return WallClock(std::chrono::local_days(*date).time_since_epoch() + std::chrono::hours(h) +
                   std::chrono::minutes(m) + std::chrono::seconds(sec));
}

}  // namespace

std::optional<WallClock> parse_lesson_time_text(std::string_view text) {
  if (auto t = wire::parse_rfc3339(text)) {
    return WallClock((t->instant + t->offset).time_since_epoch());
  }
  return parse_plain_wall_clock(text);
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
