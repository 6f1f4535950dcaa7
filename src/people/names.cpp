#include "people/names.hpp"

#include "util/person_text.hpp"
#include "util/utf8.hpp"

namespace quorel::people {

std::vector<std::string> collect_split_words(std::string_view text) {
  std::vector<std::string> words;
  std::string current;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t start = i;
    char32_t c = util::decode_utf8(text, i);
    if (util::is_white_space(c)) {
      if (!current.empty()) words.push_back(std::move(current));
      current.clear();
    } else {
      current.append(text.substr(start, i - start));
    }
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

std::vector<std::string> collect_masked_words(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    auto blank = text.find(' ', start);
    out.push_back(mask_name_word(text.substr(start, blank == std::string_view::npos ? std::string_view::npos
                                                                                      : blank - start)));
    if (blank == std::string_view::npos) break;
    start = blank + 1;
  }
  return out;
}

std::vector<std::string> collect_chars(std::string_view text) {
  std::vector<std::string> chars;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t start = i;
    util::decode_utf8(text, i);
    chars.emplace_back(text.substr(start, i - start));
  }
  return chars;
}

std::vector<std::pair<std::size_t, char>> collect_digit_positions(const std::vector<std::string>& chars) {
  std::vector<std::pair<std::size_t, char>> out;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    if (chars[i].size() == 1 && chars[i][0] >= '0' && chars[i][0] <= '9') out.emplace_back(i, chars[i][0]);
  }
  return out;
}

std::string normalize_person_name(std::string_view text) {
  std::string out;
  for (const auto& w : collect_split_words(text)) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

std::string mask_name_word(std::string_view word) {
  auto chars = collect_chars(word);
  const std::size_t n = chars.size();
  if (n == 0) return {};
  if (n == 1) return "*";
  if (n == 2) return chars[0] + "*";
  return chars.front() + std::string(n - 2, '*') + chars.back();
}

std::string mask_person_name(std::string_view name) {
  auto words = collect_masked_words(normalize_person_name(name));
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i) out += ' ';
    out += words[i];
  }
  return out;
}

std::expected<std::optional<std::string>, PeopleError> normalize_identity_number(std::string_view text) {
  if (util::trim_white_space(text).empty()) return std::optional<std::string>{};
  std::string digits;
  digits.reserve(11);
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t c = util::decode_utf8(text, i);
    if (c >= U'0' && c <= U'9') {
      digits.push_back(static_cast<char>(c));
    } else if (!(util::is_white_space(c) || c == U'-' || c == U'.' || c == U'/')) {
      return std::unexpected(PeopleError(PeopleErrorKind::identity_invalid));
    }
  }
  if (digits.size() != 11) return std::unexpected(PeopleError(PeopleErrorKind::identity_invalid));
  return std::optional<std::string>(std::move(digits));
}

std::string mask_identity_number(std::string_view text) {
  auto chars = collect_chars(text);
  if (chars.size() != 11) return {};
  return chars.front() + std::string(9, '*') + chars.back();
}

std::expected<ValidatedLocalPerson, PeopleError> validate_local_person_input(
    std::string_view full_name_plain, const std::optional<std::string>& identity_number_plain, bool show_in_planning,
    std::int32_t visible_weekdays, const std::optional<std::string>& phone) {
  ValidatedLocalPerson out;
  // Lengths are judged before any other work on the text, which may be megabytes long.
  const auto name = util::trim_white_space(full_name_plain);
  if (util::exceeds_chars(name, util::kPersonNameMaxChars))
    return std::unexpected(PeopleError(PeopleErrorKind::name_too_long));
  out.full_name_plain = normalize_person_name(name);
  if (out.full_name_plain.empty()) return std::unexpected(PeopleError(PeopleErrorKind::name_empty));
  if (static_cast<std::uint32_t>(visible_weekdays) > 127u)
    return std::unexpected(PeopleError(PeopleErrorKind::visible_weekdays_invalid));
  if (identity_number_plain) {
    if (util::exceeds_chars(util::trim_white_space(*identity_number_plain), util::kIdentityNumberMaxChars))
      return std::unexpected(PeopleError(PeopleErrorKind::identity_invalid));
    auto digits = normalize_identity_number(*identity_number_plain);
    if (!digits) return std::unexpected(digits.error());
    out.identity_number_plain = std::move(*digits);
  }
  out.full_name = mask_person_name(out.full_name_plain);
  if (out.identity_number_plain) out.identity_number = mask_identity_number(*out.identity_number_plain);
  if (phone) {
    auto trimmed = util::trim_white_space(*phone);
    if (util::exceeds_chars(trimmed, util::kPhoneMaxChars))
      return std::unexpected(PeopleError(PeopleErrorKind::phone_too_long));
    if (!trimmed.empty()) out.phone = std::string(trimmed);
  }
  out.visible_weekdays = visible_weekdays;
  out.show_in_planning = show_in_planning;
  return out;
}

}  // namespace quorel::people
