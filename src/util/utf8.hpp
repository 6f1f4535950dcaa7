#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quorel::util {

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool is_valid_utf8(std::string_view s);
// The length of the well-formed start of the bytes (their whole length when all are).
std::size_t utf8_valid_up_to(std::string_view s);
// Nothing for well-formed bytes, else the text naming where they stop being UTF-8.
std::optional<std::string> utf8_error_text(std::string_view s);

// Decodes one UTF-8 character at s[i], advancing i; invalid bytes read as U+FFFD one at a time.
char32_t decode_utf8(std::string_view s, std::size_t& i);
void append_utf8(std::string& out, char32_t c);

// The Unicode White_Space property.
bool is_white_space(char32_t c);
// A letter or digit of any script: Alphabetic, or a number of the categories Nd, Nl or No.
bool is_letter_or_digit(char32_t c);

// Without the white space (White_Space property) at either end.
std::string_view trim_white_space(std::string_view s);

}  // namespace quorel::util
