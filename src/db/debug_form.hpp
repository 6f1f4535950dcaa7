// Readable one-line forms of the schema reports, for log lines and error texts: texts and paths
// in double quotes with backslash escapes, lists in brackets, pairs in parentheses.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::db {

// "text" with ", \ and control characters escaped by a backslash.
std::string debug_quote(std::string_view text);
std::string debug_quote(const std::filesystem::path& path);

// "[" + the entries' forms separated by ", " + "]".
template <class T, class F>
std::string debug_list(const std::vector<T>& items, F form) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += form(items[i]);
  }
  return out + "]";
}

inline std::string debug_list(const std::vector<std::string>& items) {
  return debug_list(items, [](const std::string& s) { return debug_quote(std::string_view(s)); });
}

}  // namespace quorel::db
