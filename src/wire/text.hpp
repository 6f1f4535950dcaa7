// Small text helpers and the text forms of dates and times.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quorel::wire {

// The first n characters (Unicode scalar values) of a UTF-8 text; never splits a character.
std::string take_chars(std::string_view text, std::size_t n);
// The ASCII digits of the text, in order.
std::string digits_only(std::string_view text);
// The ASCII digits and "*" characters of the text, in order.
std::string digits_and_stars(std::string_view text);
// Lower-case hexadecimal, two characters a byte.
std::string hex_encode(std::string_view bytes);
std::string hex_encode(const std::uint8_t* data, std::size_t n);

// ---- times ----------------------------------------------------------------------------------

using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

// Every local time of the program is read and written at this fixed offset, never the
// machine's zone.
inline constexpr std::chrono::minutes kLocalOffset{180};

// RFC 3339 with seconds always, a fraction only when it is not zero (3, 6 or 9 digits, the
// fewest that hold it) and a numeric offset: "2025-03-01T08:15:00+03:00".
std::string rfc3339(Instant t, std::chrono::minutes offset);
inline std::string rfc3339_local(Instant t) { return rfc3339(t, kLocalOffset); }
inline std::string rfc3339_utc(Instant t) { return rfc3339(t, std::chrono::minutes{0}); }

struct ParsedInstant {
  Instant instant;
  std::chrono::minutes offset;
};
// An RFC 3339 date-time: "T", "t" or a blank between date and time, an optional fraction,
// "Z"/"z" or a signed "hh:mm" offset. The error text says what is wrong.
std::optional<ParsedInstant> parse_rfc3339(std::string_view text, std::string* error = nullptr);
// The same instant written at the local offset, as every stored time is: "2026-12-19T08:55:00Z"
// becomes "2026-12-19T11:55:00+03:00". A text already at +03:00, or one that does not read as
// RFC 3339, comes back unchanged (never relabelled).
std::string at_local_offset(std::string_view text);

// "%Y-%m-%d": the one text of a calendar date (read by parse_date_checked below).
std::string date_text(std::chrono::year_month_day d);
// The calendar day of an instant at the local offset.
std::chrono::year_month_day local_date(Instant t);

// "HH:MM", two digits each: the one text of a clock time (read by parse_time_hm_checked below).
std::string hhmm(std::chrono::minutes since_midnight);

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

// "%Y-%m-%d": "2025-03-04", also "2025-3-4". The one reader of a date argument.
std::expected<std::chrono::year_month_day, std::string> parse_date_checked(std::string_view text);
// "%d.%m.%Y": "04.03.2025".
std::expected<std::chrono::year_month_day, std::string> parse_date_dmy_checked(std::string_view text);
// "%H:%M" and "%H:%M:%S": the time of day as seconds since midnight.
std::expected<std::chrono::seconds, std::string> parse_time_hm_checked(std::string_view text);
std::expected<std::chrono::seconds, std::string> parse_time_hms_checked(std::string_view text);

// Decimal integers: an optional sign ("+", or "-" for the signed kinds), then ASCII digits only.
// Failures: "cannot parse integer from empty string", "invalid digit found in string",
// "number too large to fit in target type", "number too small to fit in target type".
std::expected<std::int64_t, std::string> parse_i64_checked(std::string_view text);
std::expected<std::int32_t, std::string> parse_i32_checked(std::string_view text);
std::expected<std::uint32_t, std::string> parse_u32_checked(std::string_view text);

// Decimal text, "-" before a negative number.
std::string i64_to_string(std::int64_t v);

}  // namespace quorel::wire
