// The longest texts the program keeps for a person, in characters (Unicode scalar values), and
// the cut of an outside text to them.
//
// The caps sit far above any real name, identity number or phone, so they only ever stop a text
// that is none of these: a name of megabytes would otherwise be copied, folded and indexed
// character by character on every merge-candidate refresh. Typed input over a cap is refused
// where it is checked; a text from the Zuv server or a provider is cut (cut_person_text), so one
// odd person never stops a sync.
//
//   if (util::exceeds_chars(name, util::kPersonNameMaxChars)) return refuse("name_too_long");
//   row.full_name = util::cut_person_text(outside.full_name, util::kPersonNameMaxChars);
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quorel::util {

inline constexpr std::size_t kPersonNameMaxChars = 200;
// Eleven digits with whatever separators a person types between them.
inline constexpr std::size_t kIdentityNumberMaxChars = 32;
inline constexpr std::size_t kPhoneMaxChars = 50;

// Whether `text` has more than `max_chars` characters; stops reading after the cap. A byte that
// is not UTF-8 counts as one character.
bool exceeds_chars(std::string_view text, std::size_t max_chars);

// The first `max_chars` characters of `text` (all of it when shorter), ended between two
// characters: a cut never splits one.
std::string_view head_chars(std::string_view text, std::size_t max_chars);

// head_chars as a new string; the optional form keeps an absent text absent.
std::string cut_person_text(std::string_view text, std::size_t max_chars);
std::optional<std::string> cut_optional_person_text(const std::optional<std::string>& text, std::size_t max_chars);

}  // namespace quorel::util
