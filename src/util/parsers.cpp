#include "util/parsers.hpp"

#include "util/utf8.hpp"

namespace quorel::util {

namespace {

// An optional "+", then one or more decimal digits, at most 255.
std::optional<std::uint8_t> read_u8(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
    if (v > 255) return std::nullopt;
  }
  return static_cast<std::uint8_t>(v);
}

std::optional<unsigned> read_digits(std::string_view s, std::size_t max_digits) {
  if (s.empty() || s.size() > max_digits) return std::nullopt;
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  return v;
}

std::optional<std::chrono::year_month_day> read_ymd(std::string_view s) {
  auto first = s.find('-');
  auto second = first == std::string_view::npos ? first : s.find('-', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  auto y = read_digits(s.substr(0, first), 4);
  auto m = read_digits(s.substr(first + 1, second - first - 1), 2);
  auto d = read_digits(s.substr(second + 1), 2);
  if (!y || !m || !d) return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year(static_cast<int>(*y)), std::chrono::month(*m), std::chrono::day(*d)};
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

}  // namespace

std::string HhmmError::message() const { return "invalid HH:MM format: " + text; }

std::expected<HourMinute, HhmmError> parse_hhmm(std::string_view text) {
  auto fail = [&] { return std::unexpected(HhmmError{std::string(text)}); };
  auto colon = text.find(':');
  if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos) return fail();
  auto hour = read_u8(text.substr(0, colon));
  auto minute = read_u8(text.substr(colon + 1));
  if (!hour || !minute || *hour > 23 || *minute > 59) return fail();
  return HourMinute{*hour, *minute};
}

std::expected<std::pair<std::chrono::year_month_day, std::chrono::year_month_day>, std::string> parse_ymd_date(
    std::string_view start, std::string_view end) {
  auto a = read_ymd(start);
  auto b = read_ymd(end);
  if (!a || !b) return std::unexpected(std::string("range_invalid"));
  return std::pair{*a, *b};
}

std::string join_truncated_128(std::string_view first, std::string_view second) {
  constexpr std::size_t kLimit = 128;
  std::string out;
  std::size_t count = 0;
  auto take = [&](std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && count < kLimit) {
      append_utf8(out, decode_utf8(s, i));
      ++count;
    }
  };
  take(first);
  take(" - ");
  take(second);
  return out;
}

}  // namespace quorel::util
