#include "util/calendar.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace quorel::util {

namespace {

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

// Two digits at pos (within the text), or -1. A day's store reads tens of thousands of times:
// these are read without a loop or a bounds check.
inline int two_at(std::string_view s, std::size_t pos) {
  const unsigned a = static_cast<unsigned char>(s[pos]) - '0';
  const unsigned b = static_cast<unsigned char>(s[pos + 1]) - '0';
  return a <= 9 && b <= 9 ? static_cast<int>(a * 10 + b) : -1;
}

void put_two(char*& p, long long v) {
  *p++ = static_cast<char>('0' + v / 10 % 10);
  *p++ = static_cast<char>('0' + v % 10);
}

// The year as date_text writes it: at least four characters, zeros in front.
void put_year(std::string& out, int y) {
  char buf[16];
  auto r = std::to_chars(buf, buf + sizeof buf, y);
  for (auto n = r.ptr - buf; n < 4; ++n) out += '0';
  out.append(buf, r.ptr);
}

// An instant's calendar day, second of the day and nanoseconds past that second, in its offset.
struct WallParts {
  std::chrono::year_month_day date;
  long long second_of_day;
  long long nanos;
};
WallParts wall_parts(const OffsetInstant& t) {
  using namespace std::chrono;
  const auto local = t.instant + t.offset;
  const auto day = floor<days>(local);
  const auto tod = local - day;
  const auto secs = duration_cast<seconds>(tod);
  return {year_month_day{day}, secs.count(), (tod - secs).count()};
}

// ":MM:SS" of a second of the day.
void put_minutes_seconds(char*& p, long long s) {
  *p++ = ':';
  put_two(p, s / 60 % 60);
  *p++ = ':';
  put_two(p, s % 60);
}

// The nine digits of a fraction of a second, in nanoseconds.
void nine_digits(char (&nine)[9], long long frac) {
  for (int i = 8; i >= 0; --i) {
    nine[i] = static_cast<char>('0' + frac % 10);
    frac /= 10;
  }
}

// A numeric offset, "+03:00" or "-05:30".
void put_offset(char*& p, std::chrono::minutes offset) {
  const auto off = offset.count();
  *p++ = off < 0 ? '-' : '+';
  const auto abs = off < 0 ? -off : off;
  put_two(p, abs / 60);
  *p++ = ':';
  put_two(p, abs % 60);
}

}  // namespace

std::string date_text(std::chrono::year_month_day d) {
  std::string out;
  out.reserve(10);
  put_year(out, static_cast<int>(d.year()));
  char buf[6];
  char* p = buf;
  *p++ = '-';
  put_two(p, static_cast<unsigned>(d.month()));
  *p++ = '-';
  put_two(p, static_cast<unsigned>(d.day()));
  out.append(buf, p);
  return out;
}

std::string month_text(std::chrono::year_month m) {
  std::string out;
  out.reserve(7);
  put_year(out, static_cast<int>(m.year()));
  char buf[3];
  char* p = buf;
  *p++ = '-';
  put_two(p, static_cast<unsigned>(m.month()));
  out.append(buf, p);
  return out;
}

// Into one buffer: a day's drafts write a dozen times a lesson, and a writer of pieces of text was
// a fifth of a plan check's completion of a day.
std::string rfc3339(const OffsetInstant& t) {
  const auto [date, s, frac] = wall_parts(t);
  std::string out;
  const int year = static_cast<int>(date.year());
  char buf[40];
  char* p = buf;
  if (year >= 0 && year <= 9999) {
    put_two(p, year / 100);
    put_two(p, year % 100);
  } else {
    put_year(out, year);
  }
  *p++ = '-';
  put_two(p, static_cast<unsigned>(date.month()));
  *p++ = '-';
  put_two(p, static_cast<unsigned>(date.day()));
  *p++ = 'T';
  put_two(p, s / 3600);
  put_minutes_seconds(p, s);
  if (frac != 0) {
    // Nine digits, cut to three or six when the rest are zeros.
    char nine[9];
    nine_digits(nine, frac);
    const int kept = frac % 1000000 == 0 ? 3 : frac % 1000 == 0 ? 6 : 9;
    *p++ = '.';
    for (int i = 0; i < kept; ++i) *p++ = nine[i];
  }
  put_offset(p, t.offset);
  out.append(buf, p);
  return out;
}

std::string offer_date_text(const OffsetInstant& t) {
  const auto [date, secs, frac] = wall_parts(t);
  std::string out = date_text(date);
  out += ' ';
  out += std::to_string(secs / 3600);
  char buf[32];
  char* p = buf;
  put_minutes_seconds(p, secs);
  *p++ = '.';
  char nine[9];
  nine_digits(nine, frac);
  int kept = 9;
  while (kept > 1 && nine[kept - 1] == '0') --kept;
  for (int i = 0; i < kept; ++i) *p++ = nine[i];
  *p++ = ' ';
  put_offset(p, t.offset);
  *p++ = ':';
  *p++ = '0';
  *p++ = '0';
  out.append(buf, p);
  return out;
}

std::optional<OffsetInstant> parse_rfc3339(std::string_view text, std::string* error) {
  Rfc3339Reader reader;
  return reader.read_any(text, error);
}

std::optional<OffsetInstant> Rfc3339Reader::read_any(std::string_view s, std::string* error) {
  using namespace std::chrono;
  auto fail = [&](const char* why) -> std::optional<OffsetInstant> {
    if (error) *error = why;
    return std::nullopt;
  };
  if (s.size() < 20) return fail("premature end of input");
  // Every position up to the seconds' digits lies within the text: it has 20 bytes at least.
  const int y_hi = two_at(s, 0), y_lo = two_at(s, 2), mo = two_at(s, 5), d = two_at(s, 8);
  if (s[4] != '-' || s[7] != '-' || y_hi < 0 || y_lo < 0 || mo < 0 || d < 0)
    return fail("input is out of range or not a valid date");
  const int y = y_hi * 100 + y_lo;
  if (y != year_ || mo != month_ || d != day_) {
    const year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    if (!date.ok()) return fail("input is out of range or not a valid date");
    year_ = y;
    month_ = mo;
    day_ = d;
    std::memcpy(date_, s.data(), sizeof date_);
    days_ = sys_days{date};
    kept_held_ = sys_seconds{days_} - kLocalOffset >= kFirstHeldInstant &&
                 sys_seconds{days_} + days{1} - kLocalOffset <= kEndOfHeldInstants;
  }
  const char sep = s[10];
  if (sep != 'T' && sep != 't' && sep != ' ') return fail("invalid characters in input");
  const int hh = two_at(s, 11), mm = two_at(s, 14);
  int ss = two_at(s, 17);
  if (hh < 0 || s[13] != ':' || mm < 0 || s[16] != ':' || ss < 0) return fail("invalid characters in input");
  if (hh > 23 || mm > 59 || ss > 60) return fail("input is out of range");
  std::size_t pos = 19;
  std::int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    const std::size_t start = pos;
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
    if (pos + 6 > s.size()) return fail("invalid characters in input");
    const int oh = two_at(s, pos + 1), om = two_at(s, pos + 4);
    if (oh < 0 || s[pos + 3] != ':' || om < 0) return fail("invalid characters in input");
    if (oh > 23 || om > 59) return fail("input is out of range");
    offset = minutes{oh * 60 + om};
    if (s[pos] == '-') offset = -offset;
    pos += 6;
  } else {
    return fail("invalid characters in input");
  }
  if (pos != s.size()) return fail("trailing input");
  if (ss == 60) ss = 59;  // a leap second is read as the last second of its minute
  // In seconds first, which hold every year: only a held instant is made into nanoseconds.
  const sys_seconds at = sys_seconds{days_} + hours{hh} + minutes{mm} + seconds{ss} - offset;
  if (at < kFirstHeldInstant || at >= kEndOfHeldInstants) return fail("input is out of range");
  return OffsetInstant{TimePoint{at} + nanoseconds{nanos}, offset};
}

StoredInstant::StoredInstant(const OffsetInstant& t) : value_(t), text_(rfc3339(t)) {}

std::optional<StoredInstant> StoredInstant::read(std::string_view text, std::string* error) {
  auto t = parse_rfc3339(text, error);
  if (!t) return std::nullopt;
  return StoredInstant(*t, std::string(text));
}

std::optional<StoredInstant> StoredInstant::read(Rfc3339Reader& reader, std::string_view text, std::string* error) {
  auto t = reader.read(text, error);
  if (!t) return std::nullopt;
  return StoredInstant(*t, std::string(text));
}

InstantText::InstantText(std::string text) : value_(parse_rfc3339(text)), text_(std::move(text)) {}

InstantText::InstantText(Rfc3339Reader& reader, std::string text) : value_(reader.read(text)), text_(std::move(text)) {}

InstantText InstantText::at_local_offset() const {
  if (!value_ || value_->offset == kLocalOffset) return *this;
  return InstantText(StoredInstant(at_local(value_->instant)));
}

std::string utc_stamp_text(std::chrono::sys_seconds t) {
  using namespace std::chrono;
  const auto day = floor<days>(t);
  const year_month_day date{day};
  const auto s = (t - day).count();
  std::string out;
  put_year(out, static_cast<int>(date.year()));
  char buf[16];
  char* p = buf;
  *p++ = '-';
  put_two(p, static_cast<unsigned>(date.month()));
  *p++ = '-';
  put_two(p, static_cast<unsigned>(date.day()));
  *p++ = ' ';
  put_two(p, s / 3600);
  *p++ = ':';
  put_two(p, s / 60 % 60);
  *p++ = ':';
  put_two(p, s % 60);
  out.append(buf, p);
  return out;
}

std::optional<std::chrono::sys_seconds> parse_utc_stamp(std::string_view s) {
  using namespace std::chrono;
  if (s.size() != 19 || s[4] != '-' || s[7] != '-' || s[10] != ' ' || s[13] != ':' || s[16] != ':')
    return std::nullopt;
  const int y_hi = two_at(s, 0), y_lo = two_at(s, 2), mo = two_at(s, 5), d = two_at(s, 8);
  const int hh = two_at(s, 11), mm = two_at(s, 14), ss = two_at(s, 17);
  if (y_hi < 0 || y_lo < 0 || mo < 0 || d < 0 || hh < 0 || mm < 0 || ss < 0) return std::nullopt;
  if (hh > 23 || mm > 59 || ss > 59) return std::nullopt;
  const year_month_day date{year{y_hi * 100 + y_lo}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!date.ok()) return std::nullopt;
  return sys_days{date} + hours{hh} + minutes{mm} + seconds{ss};
}

UtcStamp::UtcStamp(std::chrono::sys_seconds at) : at_(at), text_(utc_stamp_text(at)) {}

UtcStamp UtcStamp::read(std::string text) {
  UtcStamp out;
  out.at_ = parse_utc_stamp(text);
  out.text_ = std::move(text);
  return out;
}

std::string at_local_offset(std::string_view text) {
  auto p = parse_rfc3339(text);
  if (!p || p->offset == kLocalOffset) return std::string(text);
  return rfc3339_local(p->instant);
}

std::optional<OffsetInstant> local_midnight(std::chrono::year_month_day d) {
  const std::chrono::sys_seconds first = std::chrono::sys_days{d} - kLocalOffset;
  if (first < kFirstHeldInstant || first >= kEndOfHeldInstants) return std::nullopt;
  return at_local(first);
}

std::pair<std::string, std::string> local_day_bounds(std::chrono::year_month_day d) {
  const auto day = date_text(d);
  return local_day_bounds(day, day);
}

std::pair<std::string, std::string> local_day_bounds(std::string_view first_day, std::string_view last_day) {
  std::string first(first_day), last(last_day);
  first += "T00:00:00+03:00";
  last += "T23:59:59+03:00";
  return {std::move(first), std::move(last)};
}

namespace {

// Whether a cut at `at` leaves whole characters: the end of the text, or a byte that begins one.
bool cut_at(std::string_view text, std::size_t at) {
  return at == text.size() || (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80);
}

// "YYYY-MM-DDTHH:MM:SS" of a time of day on a day, into `p`.
void put_date_time(char*& p, std::chrono::year_month_day d, long long secs) {
  const int year = static_cast<int>(d.year());
  put_two(p, year / 100);
  put_two(p, year % 100);
  *p++ = '-';
  put_two(p, static_cast<unsigned>(d.month()));
  *p++ = '-';
  put_two(p, static_cast<unsigned>(d.day()));
  *p++ = 'T';
  put_two(p, secs / 3600);
  *p++ = ':';
  put_two(p, secs / 60 % 60);
  *p++ = ':';
  put_two(p, secs % 60);
}

// The day and the seconds of a time since the epoch of its clock.
template <class Clock>
std::pair<std::chrono::year_month_day, long long> day_and_seconds(
    std::chrono::time_point<Clock, std::chrono::seconds> t) {
  const auto day = std::chrono::floor<std::chrono::days>(t);
  return {std::chrono::year_month_day{std::chrono::sys_days{day.time_since_epoch()}}, (t - day).count()};
}

}  // namespace

std::optional<std::string_view> date_part(std::string_view text) {
  if (text.size() < 10 || !cut_at(text, 10)) return std::nullopt;
  return text.substr(0, 10);
}

std::optional<std::string_view> clock_part(std::string_view text) {
  if (text.size() < 16 || !cut_at(text, 11) || !cut_at(text, 16)) return std::nullopt;
  return text.substr(11, 5);
}

std::optional<std::string_view> seconds_tail(std::string_view text) {
  if (text.size() < 19 || !cut_at(text, 19)) return std::nullopt;
  return text.substr(19);
}

std::string start_text_on(std::chrono::year_month_day day, std::string_view clock, std::string_view tail) {
  return start_text_on(date_text(day), clock, tail);
}

std::string start_text_on(std::string_view day, std::string_view clock, std::string_view tail) {
  std::string out(day);
  out += 'T';
  out += clock;
  out += ":00";
  out += tail;
  return out;
}

std::optional<std::chrono::local_seconds> parse_wall_clock(std::string_view s) {
  if (s.size() != 19 || s[10] != 'T') return std::nullopt;
  auto date = parse_date_checked(s.substr(0, 10));
  auto time = parse_time_hms_checked(s.substr(11));
  // The fixed places of the colons keep every number at two digits.
  if (!date || !time || s[13] != ':' || s[16] != ':') return std::nullopt;
  return std::chrono::local_days{*date} + *time;
}

std::expected<std::chrono::local_seconds, std::string> parse_wall_clock_checked(std::string_view s) {
  // The date's reason first, for a text too short to hold one as well ("dün").
  if (auto date = parse_date_checked(s.substr(0, std::min<std::size_t>(s.size(), 10)));
      !date && (s.size() >= 10 || date.error() != kReasonTooShort))
    return std::unexpected(std::move(date.error()));
  if (s.size() < 19) return std::unexpected(std::string(kReasonTooShort));
  if (s.size() > 19) return std::unexpected(std::string(kReasonTooLong));
  if (auto t = parse_wall_clock(s)) return *t;
  if (auto time = parse_time_hms_checked(s.substr(11)); !time) return std::unexpected(std::move(time.error()));
  return std::unexpected(std::string(kReasonInvalid));
}

std::string wall_clock_text(TimePoint t) {
  const auto [day, secs] = day_and_seconds(std::chrono::floor<std::chrono::seconds>(t) + kLocalOffset);
  char buf[19];
  char* p = buf;
  put_date_time(p, day, secs);
  return std::string(buf, p);
}

std::string utc_text(std::chrono::sys_seconds t) {
  const auto [day, secs] = day_and_seconds(t);
  char buf[20];
  char* p = buf;
  put_date_time(p, day, secs);
  *p++ = 'Z';
  return std::string(buf, p);
}

std::tm utc_tm(std::chrono::system_clock::time_point t) {
  // floor, not a cast: a time before 1970 keeps its second rather than rounding towards zero.
  auto secs = std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm out{};
  ::gmtime_r(&tt, &out);
  return out;
}

std::string utc_text_micros(std::chrono::sys_time<std::chrono::microseconds> t) {
  const auto secs = std::chrono::floor<std::chrono::seconds>(t);
  const auto [day, s] = day_and_seconds(secs);
  char buf[27];
  char* p = buf;
  put_date_time(p, day, s);
  *p++ = '.';
  auto micros = (t - secs).count();
  for (int i = 5; i >= 0; --i) {
    p[i] = static_cast<char>('0' + micros % 10);
    micros /= 10;
  }
  p += 6;
  *p++ = 'Z';
  return std::string(buf, p);
}

std::string file_stamp(std::chrono::sys_time<std::chrono::milliseconds> t, char before_millis) {
  const auto secs = std::chrono::floor<std::chrono::seconds>(t);
  const auto [day, s] = day_and_seconds(secs);
  std::string out = date_text(day);
  out.erase(std::remove(out.begin(), out.end(), '-'), out.end());
  char buf[11];
  char* p = buf;
  *p++ = 'T';
  put_two(p, s / 3600);
  put_two(p, s / 60 % 60);
  put_two(p, s % 60);
  *p++ = before_millis;
  const auto ms = (t - secs).count();
  *p++ = static_cast<char>('0' + ms / 100);
  put_two(p, ms % 100);
  out.append(buf, p);
  return out;
}

bool is_file_stamp(std::string_view s) {
  if (s.size() != 19) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (!(i == 8 ? c == 'T' : i == 15 ? c == '.' : (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

std::optional<std::string_view> leading_file_stamp(std::string_view text) {
  if (text.size() < 19 || !is_file_stamp(text.substr(0, 19))) return std::nullopt;
  return text.substr(0, 19);
}

std::chrono::year_month_day local_date(TimePoint t) {
  return std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(t + kLocalOffset)};
}

std::string hhmm(ClockTime m) {
  const auto v = m.count();
  char buf[5];
  char* p = buf;
  put_two(p, v / 60 % 24);
  *p++ = ':';
  put_two(p, v % 60);
  return std::string(buf, p);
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

// An optional "+", then one or more decimal digits, at most 255.
std::optional<int> lenient_part(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
    if (v > 255) return std::nullopt;
  }
  return v;
}

}  // namespace

std::expected<ClockTime, std::string> parse_clock_time(std::string_view text, ClockForm form) {
  using std::chrono::minutes;
  if (form == ClockForm::typed) {
    auto t = strict_time(text, "%H:%M");
    if (!t) return std::unexpected(t.error());
    return std::chrono::duration_cast<minutes>(*t);
  }
  if (form == ClockForm::spaced) {
    std::size_t i = 0;
    auto number = [&](int& out) {
      while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
      int digits_read = 0;
      out = 0;
      while (i < text.size() && digits_read < 2 && text[i] >= '0' && text[i] <= '9') {
        out = out * 10 + (text[i++] - '0');
        ++digits_read;
      }
      return digits_read > 0;
    };
    int hour = 0, minute = 0;
    if (!number(hour) || i >= text.size() || text[i++] != ':' || !number(minute) || i != text.size())
      return std::unexpected(std::string(kReasonInvalid));
    if (hour > 23 || minute > 59) return std::unexpected(std::string(kReasonOutOfRange));
    return minutes{hour * 60 + minute};
  }
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos)
    return std::unexpected(std::string(kReasonInvalid));
  int hour = 0, minute = 0;
  if (form == ClockForm::lenient) {
    auto h = lenient_part(text.substr(0, colon));
    auto m = lenient_part(text.substr(colon + 1));
    if (!h || !m) return std::unexpected(std::string(kReasonInvalid));
    hour = *h;
    minute = *m;
  } else {
    if ((colon != 1 && colon != 2) || text.size() != colon + 3 || !digits(text, 0, colon, hour) ||
        !digits(text, colon + 1, 2, minute))
      return std::unexpected(std::string(kReasonInvalid));
  }
  if (hour > 23 || minute > 59) return std::unexpected(std::string(kReasonOutOfRange));
  return minutes{hour * 60 + minute};
}

std::expected<std::chrono::year_month_day, std::string> parse_date_checked(std::string_view text) {
  return strict_date(text, "%Y-%m-%d");
}
std::expected<std::chrono::year_month_day, std::string> parse_date_dmy_checked(std::string_view text) {
  return strict_date(text, "%d.%m.%Y");
}
std::expected<std::chrono::seconds, std::string> parse_time_hm_checked(std::string_view text) {
  auto t = parse_clock_time(text, ClockForm::typed);
  if (!t) return std::unexpected(std::move(t.error()));
  return std::chrono::seconds{*t};
}
std::expected<std::chrono::seconds, std::string> parse_time_hms_checked(std::string_view text) {
  return strict_time(text, "%H:%M:%S");
}

GivenDate::GivenDate(std::string text) : text_(std::move(text)) {
  auto d = parse_date_checked(text_);
  if (d)
    day_ = *d;
  else
    reason_ = std::move(d.error());
}

GivenInstant::GivenInstant(std::string text) : text_(std::move(text)) {
  value_ = StoredInstant::read(text_, &reason_);
  if (value_) reason_.clear();
}

RequestWallClock::RequestWallClock(std::string text) : text_(std::move(text)) {
  // A full time with its offset, or a day in full, is the same bound as the stored times write it.
  auto day = parse_date_checked(text_);
  if (day && date_text(*day) == text_) return;
  if (auto t = parse_wall_clock_checked(text_); !t && !parse_rfc3339(text_)) reason_ = std::move(t.error());
}

std::string GivenInstant::refusal() const {
  if (value_) return {};
  return reason_.empty() ? std::string(kReasonInvalid) : reason_;
}

}  // namespace quorel::util
