// Case mapping of names by the Unicode default rules (ICU's root locale), never a language's own:
// "i" and "ı" both upper-case to "I", and "İ" stays "İ".
#pragma once

#include <string>
#include <string_view>

namespace quorel::util {

// White-space runs (White_Space property) become one blank, the ends none, and the whole is
// upper-cased ("ß" becomes "SS"). Two names are the same person name when their keys are equal.
std::string upper_name_key(std::string_view name);

// The whole text lower-cased by the default rules.
std::string unicode_lower(std::string_view text);
// The whole text upper-cased by the default rules.
std::string unicode_upper(std::string_view text);

}  // namespace quorel::util
