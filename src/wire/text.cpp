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

bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

std::string two(int v) {
  char b[3] = {static_cast<char>('0' + v / 10 % 10), static_cast<char>('0' + v % 10), 0};
  return b;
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

std::string date_text(std::chrono::year_month_day d) {
  int y = static_cast<int>(d.year());
  char buf[16];
  auto r = std::to_chars(buf, buf + sizeof buf, y);
  std::string year(buf, r.ptr);
  while (year.size() < 4) year.insert(year.begin(), '0');
  return year + "-" + two(static_cast<int>(static_cast<unsigned>(d.month()))) + "-" +
         two(static_cast<int>(static_cast<unsigned>(d.day())));
}

namespace {
// The date of an RFC 3339 text: exactly "%Y-%m-%d" with two-digit month and day.
std::optional<std::chrono::year_month_day> parse_date(std::string_view s) {
  int y, m, d;
  if (s.size() != 10 || s[4] != '-' || s[7] != '-' || !digits(s, 0, 4, y) || !digits(s, 5, 2, m) ||
      !digits(s, 8, 2, d))
    return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(m)},
                                  std::chrono::day{static_cast<unsigned>(d)}};
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}
}  // namespace

std::string rfc3339(Instant t, std::chrono::minutes offset) {
  using namespace std::chrono;
  auto local = t + offset;
  auto day = floor<days>(local);
  auto tod = local - day;
  auto secs = duration_cast<seconds>(tod);
  auto frac = (tod - secs).count();  // nanoseconds
  std::string out = date_text(year_month_day{day});
  auto h = duration_cast<hours>(secs).count();
  auto m = duration_cast<minutes>(secs).count() % 60;
  out += "T" + two(static_cast<int>(h)) + ":" + two(static_cast<int>(m)) + ":" + two(static_cast<int>(secs.count() % 60));
  if (frac != 0) {
    std::string f = std::to_string(frac);
    f.insert(f.begin(), 9 - f.size(), '0');
    if (f.substr(3) == "000000") f.resize(3);
    else if (f.substr(6) == "000") f.resize(6);
    out += "." + f;
  }
  auto off = offset.count();
  out += off < 0 ? '-' : '+';
  off = off < 0 ? -off : off;
  out += two(static_cast<int>(off / 60)) + ":" + two(static_cast<int>(off % 60));
  return out;
}

std::optional<ParsedInstant> parse_rfc3339(std::string_view s, std::string* error) {
  using namespace std::chrono;
  auto fail = [&](const char* why) -> std::optional<ParsedInstant> {
    if (error) *error = why;
    return std::nullopt;
  };
  if (s.size() < 20) return fail("premature end of input");
  auto date = parse_date(s.substr(0, 10));
  if (!date) return fail("input is out of range or not a valid date");
  char sep = s[10];
  if (sep != 'T' && sep != 't' && sep != ' ') return fail("invalid characters in input");
  int hh, mm, ss;
  if (!digits(s, 11, 2, hh) || s[13] != ':' || !digits(s, 14, 2, mm) || s[16] != ':' || !digits(s, 17, 2, ss))
    return fail("invalid characters in input");
  if (hh > 23 || mm > 59 || ss > 60) return fail("input is out of range");
  std::size_t pos = 19;
  std::int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t start = pos;
    int scale = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (scale < 9) {
        nanos = nanos * 10 + (s[pos] - '0');
        ++scale;
      }
      ++pos;
    }
    if (pos == start) return fail("invalid characters in input");
    for (; scale < 9; ++scale) nanos *= 10;
  }
  if (pos >= s.size()) return fail("premature end of input");
  minutes offset{0};
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh, om;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om))
      return fail("invalid characters in input");
    if (oh > 23 || om > 59) return fail("input is out of range");
    offset = minutes{oh * 60 + om};
    if (s[pos] == '-') offset = -offset;
    pos += 6;
  } else {
    return fail("invalid characters in input");
  }
  if (pos != s.size()) return fail("trailing input");
  if (ss == 60) ss = 59;  // a leap second is read as the last second of its minute
  Instant local = sys_days{*date} + hours{hh} + minutes{mm} + seconds{ss} + nanoseconds{nanos};
  return ParsedInstant{local - offset, offset};
}

std::string at_local_offset(std::string_view text) {
  auto p = parse_rfc3339(text);
  if (!p || p->offset == kLocalOffset) return std::string(text);
  return rfc3339(p->instant, kLocalOffset);
}

std::chrono::year_month_day local_date(Instant t) {
  return std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(t + kLocalOffset)};
}

std::string hhmm(std::chrono::minutes m) {
  auto v = m.count();
  return two(static_cast<int>(v / 60 % 24)) + ":" + two(static_cast<int>(v % 60));
}


// ---- strict readers -------------------------------------------------------------------------

namespace {

struct StrictFields {
  int year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

// Reads `text` by a format of %Y, %m, %d, %H, %M, %S and literal characters.
std::expected<StrictFields, std::string> read_strict(std::string_view text, std::string_view format) {
  StrictFields f;
  std::size_t pos = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    char fc = format[i];
    if (fc != '%') {
      if (pos >= text.size()) return std::unexpected(std::string(kReasonTooShort));
      if (text[pos] != fc) return std::unexpected(std::string(kReasonInvalid));
      ++pos;
      continue;
    }
    if (++i >= format.size()) return std::unexpected(std::string(kReasonBadFormat));
    std::size_t min_digits = 1, max_digits = 2;
    int* slot = nullptr;
    switch (format[i]) {
      case 'Y': slot = &f.year; min_digits = max_digits = 4; break;
      case 'm': slot = &f.month; break;
      case 'd': slot = &f.day; break;
      case 'H': slot = &f.hour; break;
      case 'M': slot = &f.minute; break;
      case 'S': slot = &f.second; break;
      default: return std::unexpected(std::string(kReasonBadFormat));
    }
    std::size_t n = 0;
    int v = 0;
    while (n < max_digits && pos + n < text.size() && text[pos + n] >= '0' && text[pos + n] <= '9') {
      v = v * 10 + (text[pos + n] - '0');
      ++n;
    }
    if (n < min_digits) {
      if (pos + n >= text.size()) return std::unexpected(std::string(kReasonTooShort));
      return std::unexpected(std::string(kReasonInvalid));
    }
    *slot = v;
    pos += n;
  }
  if (pos != text.size()) return std::unexpected(std::string(kReasonTooLong));
  return f;
}

std::expected<std::chrono::year_month_day, std::string> strict_date(std::string_view text, std::string_view format) {
  auto f = read_strict(text, format);
  if (!f) return std::unexpected(f.error());
  std::chrono::year_month_day d{std::chrono::year{f->year}, std::chrono::month{static_cast<unsigned>(f->month)},
                                std::chrono::day{static_cast<unsigned>(f->day)}};
  if (!d.ok()) return std::unexpected(std::string(kReasonOutOfRange));
  return d;
}

std::expected<std::chrono::seconds, std::string> strict_time(std::string_view text, std::string_view format) {
  auto f = read_strict(text, format);
  if (!f) return std::unexpected(f.error());
  if (f->hour > 23 || f->minute > 59 || f->second > 59) return std::unexpected(std::string(kReasonOutOfRange));
  return std::chrono::seconds{f->hour * 3600 + f->minute * 60 + f->second};
}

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

std::expected<std::chrono::year_month_day, std::string> parse_date_checked(std::string_view text) {
  return strict_date(text, "%Y-%m-%d");
}
std::expected<std::chrono::year_month_day, std::string> parse_date_dmy_checked(std::string_view text) {
  return strict_date(text, "%d.%m.%Y");
}
std::expected<std::chrono::seconds, std::string> parse_time_hm_checked(std::string_view text) {
  return strict_time(text, "%H:%M");
}
std::expected<std::chrono::seconds, std::string> parse_time_hms_checked(std::string_view text) {
  return strict_time(text, "%H:%M:%S");
}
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
