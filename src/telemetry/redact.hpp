// Removal of personal data from texts that leave the machine in crash reports: URLs, 11-digit
// identity numbers and IPv4 addresses become "[url]", "[id]" and "[ip]".
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace quorel::telemetry {

// The text with the URL, identity-number and IPv4 patterns replaced, in that order. Bytes that
// are not valid UTF-8 become U+FFFD first, since reports are UTF-8 JSON.
std::string redact_text(std::string_view text);

// Redacts every string inside the value, at any depth; keys, numbers, booleans and null stay.
void redact_json_value(nlohmann::json& value);

// The first `max_chars` Unicode scalar values of a valid UTF-8 text.
std::string cut_chars(std::string_view utf8, std::size_t max_chars);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view text);

}  // namespace quorel::telemetry
