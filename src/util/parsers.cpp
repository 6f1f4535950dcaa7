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
