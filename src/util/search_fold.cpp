#include "util/search_fold.hpp"

#include "util/utf8.hpp"

#include <unicode/uchar.h>

namespace quorel::util {

std::string search_fold(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  bool after_capital_i = false;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      after_capital_i = byte == 'I';
      // I has no dot in Turkish and folds with ı to i, like every other capital to its small letter.
      out.push_back(byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : static_cast<char>(byte));
      ++i;
      continue;
    }
    const char32_t c = decode_utf8(text, i);
    // I with a combining dot above is İ written in two characters: the dot goes, as in Turkish.
    if (c == U'\u0307' && after_capital_i) {
      after_capital_i = false;
      continue;
    }
    after_capital_i = false;
    char32_t folded;
    switch (c) {
      case U'İ': case U'ı': folded = U'i'; break;
      case U'Ç': case U'ç': folded = U'c'; break;
      case U'Ğ': case U'ğ': folded = U'g'; break;
      case U'Ö': case U'ö': folded = U'o'; break;
      case U'Ş': case U'ş': folded = U's'; break;
      case U'Ü': case U'ü': folded = U'u'; break;
      // One character alone, so that its small letter never depends on its neighbours (a final
      // sigma stays σ).
      default: folded = static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))); break;
    }
    append_utf8(out, folded);
  }
  return out;
}

}  // namespace quorel::util
