// The calendar values of the program and their texts: an instant, a calendar date and a clock
// time of day. Each text has one reader and one writer, here; the database binds these values and
// the record reader fills them, so no other layer writes or reads them.
//
// One name for each kind of value:
//   TimePoint           the instant, to the nanosecond: what the program computes, compares and
//                       waits with. No other instant type is named.
//   year_month_day      a calendar date (std::chrono's own).
//   ClockTime           a clock time of day, the minutes since midnight.
// and the kinds that keep a text, or the offset of one, beside their value, because the stored
// or sent bytes are that text and not a bare instant's:
//   OffsetInstant       an instant with the offset its text is written in: the stored and sent
//                       times repeat it ("+03:00", or "Z" as "+00:00"), so a value read from a
//                       text, or made to be written, keeps it. A time that is never written is a
//                       TimePoint.
//   StoredInstant       a plan or activity time with the text it was read from.
//   InstantText         a time as another system wrote it, any text, with its instant when it reads.
//   UtcStamp            a stamp of the database's datetime('now'), any text kept.
//   GivenDate,          a date and an instant in a request body, kept as given and judged by their
//   GivenInstant        command; the record reader reads them (wire/reader.hpp).
//   RequestDate,        a date and a range's lower bound in a request body that the record reader
//   RequestWallClock    refuses, with the reader's reason, when they are none.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <expected>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quorel::util {

using TimePoint = std::chrono::sys_time<std::chrono::nanoseconds>;

// The instants the program holds. A nanosecond count of 64 bits reaches from 1677-09-21 to
// 2262-04-11 and wraps past them; held are the instants from the start of 1678 to the end of 2261
// (UTC), which leaves a quarter of a year on either side for the arithmetic of days and lessons.
// The reader refuses a text of any other instant as out of range: it is never wrapped into
// another date.
inline constexpr std::chrono::sys_seconds kFirstHeldInstant{std::chrono::sys_days{std::chrono::year{1678} / 1 / 1}};
inline constexpr std::chrono::sys_seconds kEndOfHeldInstants{std::chrono::sys_days{std::chrono::year{2262} / 1 / 1}};

// Every local time of the program is read and written at this fixed offset, never the
// machine's zone.
inline constexpr std::chrono::minutes kLocalOffset{180};

// An instant with the offset it was written in (or is to be written in).
struct OffsetInstant {
  TimePoint instant;
  std::chrono::minutes offset{0};

  // The same instant and the same offset.
  bool operator==(const OffsetInstant&) const = default;
};

inline OffsetInstant at_local(TimePoint t) { return OffsetInstant{t, kLocalOffset}; }
inline OffsetInstant at_utc(TimePoint t) { return OffsetInstant{t, std::chrono::minutes{0}}; }

// RFC 3339: "YYYY-MM-DD", "T", "t" or a blank, "HH:MM:SS" with an optional fraction (digits past
// the ninth are below a nanosecond and dropped), and "Z", "z" or a signed "hh:mm" offset. A leap
// second reads as the last second of its minute. Anything else (a bare clock time, a missing
// offset, an invalid date, an instant the program does not hold) is nothing, with the reason in
// `error` when asked for.
std::optional<OffsetInstant> parse_rfc3339(std::string_view text, std::string* error = nullptr);

// The same reader for many texts that mostly fall on one day (a day's activities): the day's
// calendar conversion is kept from one text to the next.
class Rfc3339Reader {
 public:
  std::optional<OffsetInstant> read(std::string_view text, std::string* error = nullptr) {
    if (auto t = read_kept_day(text)) return t;
    return read_any(text, error);
  }

 private:
  // The kept day's text as the activities are stored, "<the day>THH:MM:SS+03:00", read here in
  // the caller's loop (a busy day's store reads tens of thousands): the same value read_any gives
  // it. Nothing for any other text, which read_any reads in full.
  std::optional<OffsetInstant> read_kept_day(std::string_view s) const {
    if (s.size() != 25 || !kept_held_) return std::nullopt;
    const char* c = s.data();
    if (std::memcmp(c, date_, 10) != 0 || c[10] != 'T' || c[13] != ':' || c[16] != ':' ||
        std::memcmp(c + 19, "+03:00", 6) != 0)
      return std::nullopt;
    const unsigned h1 = static_cast<unsigned char>(c[11]) - '0', h2 = static_cast<unsigned char>(c[12]) - '0';
    const unsigned m1 = static_cast<unsigned char>(c[14]) - '0', m2 = static_cast<unsigned char>(c[15]) - '0';
    const unsigned s1 = static_cast<unsigned char>(c[17]) - '0', s2 = static_cast<unsigned char>(c[18]) - '0';
    if ((h1 > 9) | (h2 > 9) | (m1 > 9) | (m2 > 9) | (s1 > 9) | (s2 > 9)) return std::nullopt;
    const unsigned h = h1 * 10 + h2, m = m1 * 10 + m2, sec = s1 * 10 + s2;
    // A leap second ("...:60") is read_any's to fold.
    if (h > 23 || m > 59 || sec > 59) return std::nullopt;
    return OffsetInstant{days_ - kLocalOffset + std::chrono::seconds(h * 3600 + m * 60 + sec), kLocalOffset};
  }
  std::optional<OffsetInstant> read_any(std::string_view text, std::string* error);
  // A single text has no kept day: it is read in full.
  friend std::optional<OffsetInstant> parse_rfc3339(std::string_view text, std::string* error);

  int year_ = -1, month_ = 0, day_ = 0;  // the kept day; none while year_ is negative
  char date_[10] = {};                   // its text, "YYYY-MM-DD"
  std::chrono::sys_days days_{};
  bool kept_held_ = false;  // every instant of the kept day at the local offset is held
};

// An instant with the text it was read from. Plan and activity times enter the store in one form
// (db/stored_time.hpp), but a text read from elsewhere keeps its bytes (a blank for the "T", a
// short fraction) while the program compares, orders and computes with the instant. One made
// from a value holds the value's text as `rfc3339` writes it.
class StoredInstant {
 public:
  StoredInstant() = default;
  explicit StoredInstant(const OffsetInstant& t);
  // Nothing for a text that does not read as RFC 3339, with the reason in `error` when asked.
  static std::optional<StoredInstant> read(std::string_view text, std::string* error = nullptr);
  static std::optional<StoredInstant> read(Rfc3339Reader& reader, std::string_view text,
                                           std::string* error = nullptr);

  const OffsetInstant& value() const { return value_; }
  TimePoint instant() const { return value_.instant; }
  std::chrono::minutes offset() const { return value_.offset; }
  // The text it was read from; empty for a default one, which stands for no time at all.
  const std::string& text() const { return text_; }
  bool empty() const { return text_.empty(); }

  // The same text: what is stored and sent is the same bytes.
  bool operator==(const StoredInstant& o) const { return text_ == o.text_; }
  // Earlier or later as instants, whatever their texts.
  bool before(const StoredInstant& o) const { return value_.instant < o.value_.instant; }

 private:
  StoredInstant(const OffsetInstant& t, std::string text) : value_(t), text_(std::move(text)) {}
  OffsetInstant value_{};
  std::string text_;
};

// A time text kept as another system sent it, whatever it holds, with its instant when the text
// reads as RFC 3339. An activity time that reads is stored in the store's one form; one that does
// not read is kept and sent on, and left out of what computes with instants, rather than refusing
// the page it came in.
class InstantText {
 public:
  InstantText() = default;
  // Any text is one: made from a text without a cast, read on the way.
  InstantText(std::string text);
  InstantText(const char* text) : InstantText(std::string(text)) {}
  // Read with a reader that keeps the day from one text to the next (a day's rows).
  InstantText(Rfc3339Reader& reader, std::string text);
  explicit InstantText(const StoredInstant& t) : value_(t.value()), text_(t.text()) {}

  // The instant and its offset; nothing for a text that does not read.
  const std::optional<OffsetInstant>& value() const { return value_; }
  const std::string& text() const { return text_; }

  // The same instant written at the local offset; a text already at it, or one that does not
  // read, is kept as it is (never relabelled).
  InstantText at_local_offset() const;

  // The same text: what is stored and sent is the same bytes. Ordered as the texts are, as the
  // statements order the stored times.
  friend bool operator==(const InstantText& a, const InstantText& b) { return a.text_ == b.text_; }
  friend auto operator<=>(const InstantText& a, const InstantText& b) { return a.text_ <=> b.text_; }
  friend std::ostream& operator<<(std::ostream& os, const InstantText& t) { return os << t.text_; }

 private:
  std::optional<OffsetInstant> value_;
  std::string text_;
};

// RFC 3339 with seconds always, a fraction only when it is not zero (3, 6 or 9 digits, the
// fewest that hold it) and a numeric offset: "2025-03-01T08:15:00+03:00".
std::string rfc3339(const OffsetInstant& t);
inline std::string rfc3339(TimePoint t, std::chrono::minutes offset) { return rfc3339(OffsetInstant{t, offset}); }
template <class D>
std::string rfc3339_local(std::chrono::sys_time<D> t) {
  return rfc3339(at_local(std::chrono::time_point_cast<std::chrono::nanoseconds>(t)));
}
template <class D>
std::string rfc3339_utc(std::chrono::sys_time<D> t) {
  return rfc3339(at_utc(std::chrono::time_point_cast<std::chrono::nanoseconds>(t)));
}

// "2025-01-31 9:05:00.0 +03:00:00": the date of an update the feed offers, as the interfaces have
// always shown it, in the offset the feed wrote it in: the date, the hour without a leading zero,
// the fraction with as many digits as it needs (at least one), the offset with its seconds.
std::string offer_date_text(const OffsetInstant& t);

// The same instant written at the local offset, as every stored time is: "2026-12-19T08:55:00Z"
// becomes "2026-12-19T11:55:00+03:00". A text already at +03:00, or one that does not read as
// RFC 3339, comes back unchanged (never relabelled).
std::string at_local_offset(std::string_view text);

// ---- parts of a time text -------------------------------------------------------------------
// A time text written "YYYY-MM-DDTHH:MM:SS..." (a stored plan or activity time, a screen's
// target) is cut here into the parts the lists, keys and screens show, by the bytes of that form
// and without reading it: a text whose time does not read still shows its parts. A part is
// nothing when the text is too short to hold it or when the cut would split a character.

// Its first ten bytes, "YYYY-MM-DD": the day it names.
std::optional<std::string_view> date_part(std::string_view text);
// Its bytes 11 to 15, "HH:MM": the clock time it names.
std::optional<std::string_view> clock_part(std::string_view text);
// What follows its seconds (the fraction and the offset, "+03:00"), empty for a text of exactly
// the nineteen bytes.
std::optional<std::string_view> seconds_tail(std::string_view text);
// The text of a start on `day` at the clock time `clock` ("HH:MM", as given) with its seconds at
// zero, followed by `tail` (what follows the seconds of the start it moves, or an offset):
// "2025-03-04" "09:30" "+03:00" gives "2025-03-04T09:30:00+03:00". Written as given, to be read
// by the instant reader, which refuses what is none.
std::string start_text_on(std::chrono::year_month_day day, std::string_view clock, std::string_view tail);
// The same on a day given as its text, as it was given ("2025-03-04").
std::string start_text_on(std::string_view day, std::string_view clock, std::string_view tail);

// A wall-clock time written "YYYY-MM-DDTHH:MM:SS" exactly: a "T", no fraction, no offset.
std::optional<std::chrono::local_seconds> parse_wall_clock(std::string_view text);
// The same form: the wall-clock time of an instant at the local offset, to the second.
std::string wall_clock_text(TimePoint t);

// ---- UTC texts of the logs and reports -------------------------------------------------------

// "YYYY-MM-DDTHH:MM:SSZ": a UTC time to the second (a crash report's time, the update failure
// log).
std::string utc_text(std::chrono::sys_seconds t);
// "YYYY-MM-DDTHH:MM:SS.ffffffZ": a UTC time to the microsecond, always six digits (log lines).
std::string utc_text_micros(std::chrono::sys_time<std::chrono::microseconds> t);

// The UTC calendar fields of a time point, for a test's or a benchmark's strftime-style spec
// (fmt 9 would print a system_clock time point in the machine's own zone). The program's own
// UTC texts are the writers above.
std::tm utc_tm(std::chrono::system_clock::time_point t);

// "YYYYMMDDTHHMMSS.mmm": a UTC time to the millisecond in a file name (a database's backups;
// "_" before the milliseconds in a quarantined table's name).
std::string file_stamp(std::chrono::sys_time<std::chrono::milliseconds> t, char before_millis = '.');
// Whether the text is exactly one.
bool is_file_stamp(std::string_view text);
// The one a file name's rest begins with, when it does.
std::optional<std::string_view> leading_file_stamp(std::string_view text);

// ---- database stamps ------------------------------------------------------------------------

// A UTC time to the second in the form the database's datetime('now') writes,
// "YYYY-MM-DD HH:MM:SS": the stamps the tables default to. Their statements compare them with
// datetime('now') as text, and rows written by hand or by an older program may hold another
// text ("2999-01-01"), so a stamp keeps the text it was read from, orders as that text does (as
// the statements do), and gives the time when the text reads as one.
class UtcStamp {
 public:
  UtcStamp() = default;
  explicit UtcStamp(std::chrono::sys_seconds at);
  // Any text is one, kept as it is: made from a text without a cast.
  static UtcStamp read(std::string text);
  UtcStamp(std::string text) : UtcStamp(read(std::move(text))) {}
  UtcStamp(const char* text) : UtcStamp(read(std::string(text))) {}

  // The time; nothing for a text of another form.
  const std::optional<std::chrono::sys_seconds>& at() const { return at_; }
  const std::string& text() const { return text_; }

  friend bool operator==(const UtcStamp& a, const UtcStamp& b) { return a.text_ == b.text_; }
  friend auto operator<=>(const UtcStamp& a, const UtcStamp& b) { return a.text_ <=> b.text_; }
  friend std::ostream& operator<<(std::ostream& os, const UtcStamp& t) { return os << t.text_; }

 private:
  std::optional<std::chrono::sys_seconds> at_;
  std::string text_;
};
inline UtcStamp utc_stamp(std::chrono::system_clock::time_point t) {
  return UtcStamp(std::chrono::floor<std::chrono::seconds>(t));
}
// The one writer of that form.
std::string utc_stamp_text(std::chrono::sys_seconds t);
// The one reader: exactly that form, nothing for any other text.
std::optional<std::chrono::sys_seconds> parse_utc_stamp(std::string_view text);

// ---- dates ----------------------------------------------------------------------------------

// "%Y-%m-%d": the one text of a calendar date.
std::string date_text(std::chrono::year_month_day d);
// "%Y-%m": a month (the audit log's file of the month).
std::string month_text(std::chrono::year_month m);
// The calendar day of an instant at the local offset.
std::chrono::year_month_day local_date(TimePoint t);
// The first instant of a calendar day at the local offset; nothing for a day whose first instant
// is not held.
std::optional<OffsetInstant> local_midnight(std::chrono::year_month_day d);
// The first and the last second of a calendar day at the local offset, as the stored times write
// them: "2025-03-04T00:00:00+03:00" and "2025-03-04T23:59:59+03:00". Texts, which a day of every
// year the date reader takes has, whether its instants are held or not.
std::pair<std::string, std::string> local_day_bounds(std::chrono::year_month_day d);
// The same from the first second of one day to the last of another, the days given as their
// texts, as they were given.
std::pair<std::string, std::string> local_day_bounds(std::string_view first_day, std::string_view last_day);

// ---- clock times ----------------------------------------------------------------------------

// A wall-clock time of day, as the time since midnight.
using ClockTime = std::chrono::minutes;

// "HH:MM", two digits each: the one text of a clock time.
std::string hhmm(ClockTime since_midnight);

// The forms a clock time is read in. All take "H:M" with the hour 0 to 23 and the minute 0 to 59,
// the whole text, no blanks around it.
enum class ClockForm {
  // One or two digits each ("8:5", "08:05"): what a person types.
  typed,
  // One or two hour digits, exactly two minute digits ("8:05"): a stored trigger time.
  two_digit_minutes,
  // Each part an optional "+" and decimal digits of a value up to 255 ("+7:+05", "007:05"): the
  // working hours of the settings, as they were always taken.
  lenient,
  // One or two digits each, each number after any blanks (" 8: 05"), nothing after the minute:
  // a screen's configured times, as they were always taken.
  spaced,
};

// ---- strict readers -------------------------------------------------------------------------
// The readers below take the whole text in a fixed form, no blanks around it, and fail with one
// of these reasons. Numbers of months, days, hours, minutes and seconds take one or two digits;
// a year takes four.
inline constexpr std::string_view kReasonOutOfRange = "input is out of range";
inline constexpr std::string_view kReasonImpossible = "no possible date and time matching input";
inline constexpr std::string_view kReasonNotEnough = "input is not enough for unique date and time";
inline constexpr std::string_view kReasonInvalid = "input contains invalid characters";
inline constexpr std::string_view kReasonTooShort = "premature end of input";
inline constexpr std::string_view kReasonTooLong = "trailing input";
inline constexpr std::string_view kReasonBadFormat = "bad or unsupported format string";

// The readers that answer std::expected; the reader's fuzz target is built by a compiler without
// it and does not use them.
#if defined(__cpp_lib_expected)
// The one reader of a clock time, in the form given; the reason on failure (for the typed form
// one of the reasons above).
std::expected<ClockTime, std::string> parse_clock_time(std::string_view text, ClockForm form = ClockForm::typed);

// "%Y-%m-%d": "2025-03-04", also "2025-3-4". The one reader of a date.
std::expected<std::chrono::year_month_day, std::string> parse_date_checked(std::string_view text);
// "%d.%m.%Y": "04.03.2025".
std::expected<std::chrono::year_month_day, std::string> parse_date_dmy_checked(std::string_view text);
// "%H:%M" and "%H:%M:%S": the time of day as seconds since midnight.
std::expected<std::chrono::seconds, std::string> parse_time_hm_checked(std::string_view text);
std::expected<std::chrono::seconds, std::string> parse_time_hms_checked(std::string_view text);
// parse_wall_clock's form, "YYYY-MM-DDTHH:MM:SS" exactly, with the reason of a text that is none.
std::expected<std::chrono::local_seconds, std::string> parse_wall_clock_checked(std::string_view text);
#endif

// ---- values given in a request ----------------------------------------------------------------
// A date or an instant a caller gives, read once by the record reader and judged by its command.
// The commands that take one check other things first (the database is open, the other fields,
// a lesson's references, in the order the plan services answer in), answer a bad one in words of
// their own, or take a plan time in a date's place: the reading's failure waits for its turn
// instead of refusing the body. What the caller sent is kept as sent; a time that reads is stored
// in the store's one form (db/stored_time.hpp). Any text is taken; the reader refuses only what is not a text. Named for
// the record descriptors (wire/describe.hpp); the rest needs std::expected, which `get` answers.
class GivenDate;
class GivenInstant;
class RequestDate;
class RequestWallClock;

#if defined(__cpp_lib_expected)
class GivenDate {
 public:
  GivenDate() = default;
  // A text as the reader reads it.
  explicit GivenDate(std::string text);

  // The date, or why the text is not one (the date reader's reason).
  std::expected<std::chrono::year_month_day, std::string> get() const {
    if (day_) return *day_;
    return std::unexpected(reason_);
  }
  const std::optional<std::chrono::year_month_day>& day() const { return day_; }
  // The text as given, for a command that reads something else in it.
  const std::string& text() const { return text_; }

  bool operator==(const GivenDate& o) const { return text_ == o.text_; }

 private:
  std::string text_;
  std::optional<std::chrono::year_month_day> day_;
  std::string reason_;
};

// The date a request names where nothing else can stand in its place (a day's computation, reads
// and deletes, a report's range): the record reader refuses a text that is no date with the date
// reader's reason, before any command runs, so a step that takes one always holds its day. An empty
// text and a date-time are refused as every other text that is no date.
class RequestDate : public GivenDate {
 public:
  RequestDate() = default;
  explicit RequestDate(std::string text) : GivenDate(std::move(text)) {}
  // The day; only a read one is handed to a step.
  std::chrono::year_month_day value() const { return day().value_or(std::chrono::year_month_day{}); }
};

// A wall-clock time a request names as the lower bound of a range of stored times ("the start of
// today", "2025-03-04T00:00:00", an RFC 3339 time as the stored times write it, or a day written in
// full, "2025-03-04"): refused by the
// record reader with parse_wall_clock_checked's reason when it is neither, so an empty text never
// stands for "since ever". The text is kept as given: it is the bound the stored times are
// compared with.
class RequestWallClock {
 public:
  RequestWallClock() = default;
  explicit RequestWallClock(std::string text);
  const std::string& text() const { return text_; }
  // Why the text is no wall-clock time; empty for one.
  const std::string& refusal() const { return reason_; }
  bool operator==(const RequestWallClock& o) const { return text_ == o.text_; }

 private:
  std::string text_;
  std::string reason_;
};

class GivenInstant {
 public:
  GivenInstant() = default;
  // A text as the reader reads it.
  explicit GivenInstant(std::string text);
  // A time the program holds.
  explicit GivenInstant(StoredInstant t) : text_(t.text()), value_(std::move(t)) {}

  // The instant with its text, or why the text is not one (the instant reader's reason).
  std::expected<StoredInstant, std::string> get() const {
    if (value_) return *value_;
    return std::unexpected(reason_);
  }
  const std::optional<StoredInstant>& instant() const { return value_; }
  // The text as given.
  const std::string& text() const { return text_; }
  // Why the caller's text is refused when it is no instant: the reader's reason, "input contains
  // invalid characters" for a value no text was read into. Empty for an instant.
  std::string refusal() const;

  bool operator==(const GivenInstant& o) const { return text_ == o.text_; }

 private:
  std::string text_;
  std::optional<StoredInstant> value_;
  std::string reason_;
};
#endif

}  // namespace quorel::util
