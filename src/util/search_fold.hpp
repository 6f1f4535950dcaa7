// The one fold of name searches: the search text and the stored names go through it alike (the
// database calls it as the SQL function search_fold, the web interfaces carry the same rule in
// frontend/shared/searchFold.mjs).
#pragma once

#include <string>
#include <string_view>

namespace quorel::util {

// Each character on its own: İ, I and ı become i; Ç, ç c; Ğ, ğ g; Ö, ö o; Ş, ş s; Ü, ü u; every
// other character its Unicode lower case (Â â, É é, Σ σ). A combining dot above right after I
// goes (I + U+0307 is İ). Bytes that are not UTF-8 read as U+FFFD.
std::string search_fold(std::string_view text);

}  // namespace quorel::util
