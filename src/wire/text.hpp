// Small text helpers and the text forms of dates and times.
#pragma once

#include "util/calendar.hpp"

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
// The calendar values and their one reader and writer each live in util/calendar.hpp; the wire
// names them here for the readers and writers of records.

using Instant = util::TimePoint;
using util::at_local_offset;
using util::date_text;
using util::hhmm;
using util::kLocalOffset;
using util::local_date;
using util::parse_date_checked;
using util::parse_date_dmy_checked;
using util::parse_rfc3339;
using util::parse_time_hm_checked;
using util::parse_time_hms_checked;
using util::rfc3339;
using util::rfc3339_local;
using util::rfc3339_utc;
using util::kReasonBadFormat;
using util::kReasonImpossible;
using util::kReasonInvalid;
using util::kReasonNotEnough;
using util::kReasonOutOfRange;
using util::kReasonTooLong;
using util::kReasonTooShort;

// Decimal integers: an optional sign ("+", or "-" for the signed kinds), then ASCII digits only.
// Failures: "cannot parse integer from empty string", "invalid digit found in string",
// "number too large to fit in target type", "number too small to fit in target type".
std::expected<std::int64_t, std::string> parse_i64_checked(std::string_view text);
std::expected<std::int32_t, std::string> parse_i32_checked(std::string_view text);
std::expected<std::uint32_t, std::string> parse_u32_checked(std::string_view text);

// Decimal text, "-" before a negative number.
std::string i64_to_string(std::int64_t v);

}  // namespace quorel::wire
