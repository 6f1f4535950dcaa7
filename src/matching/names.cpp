#include "matching/names.hpp"

#include "util/utf8.hpp"

#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <cstdlib>

namespace quorel::matching {

namespace {

constexpr char32_t kDottedCapitalI = U'\u0130';
constexpr char32_t kDotlessSmallI = U'\u0131';
constexpr char32_t kBullet = U'\u2022';

// The full upper case of one code point, appended as UTF-8. The code point is cased alone, so
// no rule that looks at its neighbours can apply.
void append_upper(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += (c >= U'a' && c <= U'z') ? static_cast<char>(c - 32) : static_cast<char>(c);
    return;
  }
  UChar one[2];
  std::int32_t n = 0;
  U16_APPEND_UNSAFE(one, n, static_cast<UChar32>(c));
  UChar upper[8];
  UErrorCode err = U_ZERO_ERROR;
  const std::int32_t m = u_strToUpper(upper, 8, one, n, "", &err);
  if (U_FAILURE(err) || m <= 0 || m > 8) {
    util::append_utf8(out, c);
    return;
  }
  for (std::int32_t i = 0; i < m;) {
    UChar32 u;
    U16_NEXT_UNSAFE(upper, i, u);
    util::append_utf8(out, static_cast<char32_t>(u));
  }
}

bool is_mask(char32_t c) { return c == U'*' || c == kBullet; }

}  // namespace

std::string turkish_fold_upper(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 4);
  bool gap = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char32_t c = util::decode_utf8(text, i);
    if (util::is_white_space(c)) {
      gap = true;
      continue;
    }
    if (gap && !out.empty()) out += ' ';
    gap = false;
    if (c == U'I' || c == U'i' || c == kDottedCapitalI) {
      util::append_utf8(out, kDottedCapitalI);
    } else if (c == kDotlessSmallI) {
      out += 'I';
    } else {
      append_upper(out, c);
    }
  }
  return out;
}

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::string ascii_digits(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c >= '0' && c <= '9') out += c;
  }
  return out;
}

FoldedName fold_name(std::string_view name) {
  FoldedName f{turkish_fold_upper(name), 0};
  f.chars = char_count(f.text);
  return f;
}

MaskedNameParts masked_name_parts(std::string_view masked_name) {
  MaskedNameParts parts;
  const std::string folded = turkish_fold_upper(masked_name);
  parts.total_chars = char_count(folded);
  std::size_t first = std::string::npos, last_end = std::string::npos;
  std::size_t i = 0;
  while (i < folded.size()) {
    const std::size_t at = i;
    const char32_t c = util::decode_utf8(folded, i);
    if (is_mask(c)) {
      if (first == std::string::npos) first = at;
      last_end = i;
    }
  }
  if (first == std::string::npos) {
    parts.prefix = folded;
  } else {
    parts.prefix = folded.substr(0, first);
    parts.suffix = folded.substr(last_end);
  }
  return parts;
}

bool name_matches_fuzzy(const MaskedNameParts& parts, const FoldedName& folded) {
  const std::size_t n = folded.chars;
  const std::size_t gap = n > parts.total_chars ? n - parts.total_chars : parts.total_chars - n;
  if (gap > 1) return false;
  if (!folded.text.starts_with(parts.prefix)) return false;
  return parts.suffix.empty() || folded.text.ends_with(parts.suffix);
}

bool name_matches_fuzzy(const MaskedNameParts& parts, std::string_view name) {
  return name_matches_fuzzy(parts, fold_name(name));
}

IdentityDigitPattern identity_digit_pattern(std::string_view masked_tc) {
  IdentityDigitPattern pattern;
  std::size_t position = 0;
  std::size_t i = 0;
  while (i < masked_tc.size()) {
    const char32_t c = util::decode_utf8(masked_tc, i);
    if (c >= U'0' && c <= U'9') pattern.digits.emplace_back(position, static_cast<char>(c));
    ++position;
  }
  pattern.total = position;
  return pattern;
}

bool digits_match_pattern(const IdentityDigitPattern& pattern, std::string_view digits) {
  if (digits.size() != pattern.total) return false;
  for (const auto& [position, digit] : pattern.digits) {
    if (digits[position] != digit) return false;
  }
  return true;
}

bool name_matches_pattern(const IdentityDigitPattern& pattern, std::string_view text) {
  return digits_match_pattern(pattern, ascii_digits(text));
}

}  // namespace quorel::matching
