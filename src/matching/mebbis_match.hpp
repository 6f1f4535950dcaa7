// Finding a local person among the rows scraped from MEBBİS: the first step that decides, from
// the plain identity number down to a name that only fits the masked one.
#pragma once

#include "matching/scraped_rows.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorel::matching {

// The identity columns of the local person.
struct MatchSubject {
  std::string full_name;  // as the Zuv server masks it
  std::optional<std::string> full_name_plain;
  std::optional<std::string> identity_number;  // masked
  std::optional<std::string> identity_number_plain;
};

struct MebbisMatch {
  std::string_view reason;  // "plain_tc", "plain_name", "tc_and_name", "tc_only", "name_unique", "name_ambiguous", "no_match"
  int level = 3;            // 0 sure … 3 none
  std::optional<std::size_t> row;
  bool operator==(const MebbisMatch&) const = default;
};

// 1. the plain identity number's digits equal exactly one row's; 2. the folded plain name equals
// exactly one row's; 3. rows whose number fits the masked one: the one (or the only one of them
// whose name fits the masked name) with the name "tc_and_name", else "tc_only" with the first;
// 4. rows whose name fits the masked name: one "name_unique", several "name_ambiguous" (the
// first), none "no_match".
MebbisMatch mebbis_match_person(const MatchSubject& person, std::span<const ScrapedRow> rows);

// The local person's identity columns folded and parsed once, for matching one person against
// many separate row lists (plan import compares every live person with each provider person).
struct PreparedSubject {
  std::string plain_digits;                  // empty: no plain identity number to compare
  std::string plain_folded;                  // empty: no plain name to compare
  MaskedNameParts name_parts;
  std::optional<IdentityDigitPattern> identity_pattern;
};
PreparedSubject prepare_match_subject(const MatchSubject& person);
// The same steps and answers as mebbis_match_person.
MebbisMatch mebbis_match_prepared(const PreparedSubject& person, std::span<const ScrapedRow> rows);

}  // namespace quorel::matching
