#include "wire/text.hpp"

#include <limits>

#include <charconv>

namespace quorel::wire {

namespace {
std::size_t utf8_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;  // a stray continuation byte counts as one character
}

std::string keep(std::string_view text, bool stars) {
  std::string out;
  for (char c : text)
    if ((c >= '0' && c <= '9') || (stars && c == '*')) out += c;
  return out;
}

}  // namespace

std::string take_chars(std::string_view text, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t count = 0; count < n && pos < text.size(); ++count)
    pos += utf8_length(static_cast<unsigned char>(text[pos]));
  return std::string(text.substr(0, std::min(pos, text.size())));
}

std::string digits_only(std::string_view text) { return keep(text, false); }
std::string digits_and_stars(std::string_view text) { return keep(text, true); }

std::string hex_encode(const std::uint8_t* data, std::size_t n) {
  static const char* hex = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (std::size_t i = 0; i < n; ++i) {
    out[2 * i] = hex[data[i] >> 4];
    out[2 * i + 1] = hex[data[i] & 15];
  }
  return out;
}

std::string hex_encode(std::string_view bytes) {
  return hex_encode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

namespace {

// Digits with an optional sign, into a value within [min, max].
template <class T>
std::expected<T, std::string> strict_integer(std::string_view s, bool allow_minus) {
  if (s.empty()) return std::unexpected(std::string("cannot parse integer from empty string"));
  bool negative = false;
  if (s.front() == '+' || (allow_minus && s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
    if (s.empty()) return std::unexpected(std::string("invalid digit found in string"));
  }
  // Accumulate towards the sign so that the most negative value fits.
  constexpr T max = std::numeric_limits<T>::max();
  constexpr T min = std::numeric_limits<T>::min();
  T v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::unexpected(std::string("invalid digit found in string"));
    T d = static_cast<T>(c - '0');
    if (negative) {
      if (v < (min + d) / 10) return std::unexpected(std::string("number too small to fit in target type"));
      v = static_cast<T>(v * 10 - d);
    } else {
      if (v > (max - d) / 10) return std::unexpected(std::string("number too large to fit in target type"));
      v = static_cast<T>(v * 10 + d);
    }
  }
  return v;
}

}  // namespace

std::expected<std::int64_t, std::string> parse_i64_checked(std::string_view text) {
  return strict_integer<std::int64_t>(text, true);
}
std::expected<std::int32_t, std::string> parse_i32_checked(std::string_view text) {
  return strict_integer<std::int32_t>(text, true);
}
std::expected<std::uint32_t, std::string> parse_u32_checked(std::string_view text) {
  return strict_integer<std::uint32_t>(text, false);
}

std::string i64_to_string(std::int64_t v) { return std::to_string(v); }

}  // namespace quorel::wire
