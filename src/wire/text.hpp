// Small text helpers and the text forms of numbers. The calendar values and their texts are
// util/calendar.hpp's.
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

// Decimal integers: an optional sign ("+", or "-" for the signed kinds), then ASCII digits only.
// Failures: "cannot parse integer from empty string", "invalid digit found in string",
// "number too large to fit in target type", "number too small to fit in target type".
std::expected<std::int64_t, std::string> parse_i64_checked(std::string_view text);
std::expected<std::int32_t, std::string> parse_i32_checked(std::string_view text);
std::expected<std::uint32_t, std::string> parse_u32_checked(std::string_view text);

// Decimal text, "-" before a negative number.
std::string i64_to_string(std::int64_t v);

}  // namespace quorel::wire
