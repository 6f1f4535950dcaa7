#include "util/name_key.hpp"

#include "util/utf8.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace quorel::util {

namespace {

std::string to_utf8(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace

std::string unicode_upper(std::string_view text) {
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toUpper(icu::Locale::getRoot());
  return to_utf8(u);
}

std::string unicode_lower(std::string_view text) {
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  return to_utf8(u);
}

std::string upper_name_key(std::string_view name) {
  std::string joined;
  std::size_t i = 0;
  bool pending_blank = false;
  while (i < name.size()) {
    std::size_t start = i;
    char32_t c = decode_utf8(name, i);
    if (is_white_space(c)) {
      pending_blank = !joined.empty();
      continue;
    }
    if (pending_blank) joined.push_back(' ');
    pending_blank = false;
    joined.append(name.substr(start, i - start));
  }
  return unicode_upper(joined);
}

}  // namespace quorel::util
