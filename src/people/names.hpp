// Person names and identity numbers: the typed name cleaned up, the masked forms, the typed
// identity number read, and the check of a local person's input. Pure text functions; lengths
// and masks count Unicode scalar values, never bytes.
#pragma once

#include "people/error.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorel::people {

// The pieces of `text` between runs of white space (the White_Space property), empty ones dropped.
std::vector<std::string> collect_split_words(std::string_view text);
// mask_name_word of each piece between single U+0020 blanks, in order.
std::vector<std::string> collect_masked_words(std::string_view text);
// The characters of `text`, each its UTF-8 bytes.
std::vector<std::string> collect_chars(std::string_view text);
// The (position, character) pairs of the ASCII digits among `chars`.
std::vector<std::pair<std::size_t, char>> collect_digit_positions(const std::vector<std::string>& chars);

// The words joined by one blank; nothing at either end. Case and other characters are kept.
std::string normalize_person_name(std::string_view text);
// "", "*", first + "*", or first + (n - 2) "*" + last: as many characters as the word.
std::string mask_name_word(std::string_view word);
// Each word of the normalised name masked; "" for a blank name.
std::string mask_person_name(std::string_view name);

// None for a blank text; else the 11 ASCII digits, white space and '-', '.', '/' skipped. Any
// other character, or another count of digits: identity_invalid.
std::expected<std::optional<std::string>, PeopleError> normalize_identity_number(std::string_view text);
// First character, nine '*', eleventh character; "" unless the text has 11 characters.
std::string mask_identity_number(std::string_view text);

struct ValidatedLocalPerson {
  std::string full_name_plain;
  std::string full_name;
  std::optional<std::string> identity_number_plain;
  std::optional<std::string> identity_number;
  std::optional<std::string> phone;
  std::int32_t visible_weekdays = 127;
  bool show_in_planning = true;

  bool operator==(const ValidatedLocalPerson&) const = default;
};

// name_too_long (more than util::kPersonNameMaxChars characters once trimmed), name_empty,
// visible_weekdays_invalid (above 127 as an unsigned number), identity_invalid (also for a text
// of more than util::kIdentityNumberMaxChars characters), then phone_too_long (above
// util::kPhoneMaxChars); the first failure is the answer.
std::expected<ValidatedLocalPerson, PeopleError> validate_local_person_input(
    std::string_view full_name_plain, const std::optional<std::string>& identity_number_plain, bool show_in_planning,
    std::int32_t visible_weekdays, const std::optional<std::string>& phone);

}  // namespace quorel::people
