// Recognising a person of an outside system (a provider's student, a row scraped from MEBBİS)
// among the institution's own people, whose names and identity numbers are often known only in
// the masked form the Zuv server reports. Pure functions: no database, no failure.
//
// The person records compared are any type with the members of mebbis::ZuvPerson: `uuid`,
// `masked_name`, `masked_tc`, `existing_plain_name`, `existing_plain_tc` (the optional ones as
// std::optional<std::string>).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quorel::matching {

// Turkish upper case, one code point at a time (no context rule applies): I, i and İ give İ,
// ı gives I, every other code point its full upper case (ß gives SS). Runs of white space become
// one blank and none is left at either end.
std::string turkish_fold_upper(std::string_view text);

// The number of code points of a UTF-8 text.
std::size_t char_count(std::string_view text);
// The ASCII digits of the text, in order.
std::string ascii_digits(std::string_view text);

// A name folded once, for comparing it many times.
struct FoldedName {
  std::string text;
  std::size_t chars = 0;
};
FoldedName fold_name(std::string_view name);

// A masked name ("AL* YIL***", "A•••"), folded: the text before the first mask character ('*'
// or '•'), the text after the last one, and the character count of the whole, masks included.
// Without a mask character the prefix is the whole text and the suffix is empty.
struct MaskedNameParts {
  std::string prefix;
  std::string suffix;
  std::size_t total_chars = 0;
  bool operator==(const MaskedNameParts&) const = default;
};
MaskedNameParts masked_name_parts(std::string_view masked_name);

// The name, folded, is within one character of the masked name's length, begins with its prefix
// and ends with its suffix (when it has one). Hidden characters are not compared.
bool name_matches_fuzzy(const MaskedNameParts& parts, std::string_view name);
bool name_matches_fuzzy(const MaskedNameParts& parts, const FoldedName& folded);

// The visible ASCII digits of a masked identity number with their positions (characters from 0),
// and the number of characters of the masked text.
struct IdentityDigitPattern {
  std::vector<std::pair<std::size_t, char>> digits;
  std::size_t total = 0;
  bool operator==(const IdentityDigitPattern&) const = default;
};
IdentityDigitPattern identity_digit_pattern(std::string_view masked_tc);

// The ASCII digits of the text are as many as the pattern's total and hold its visible digits at
// their positions. A pattern without visible digits matches any number of the right length.
bool name_matches_pattern(const IdentityDigitPattern& pattern, std::string_view text);

// The same, the candidate's digits taken already (ascii_digits).
bool digits_match_pattern(const IdentityDigitPattern& pattern, std::string_view digits);

// The candidate's plain name folds to the same text as the name, or else its masked name's parts
// match the name fuzzily.
template <class Person>
bool person_name_matches(const Person& person, std::string_view name) {
  if (person.existing_plain_name && turkish_fold_upper(*person.existing_plain_name) == turkish_fold_upper(name)) {
    return true;
  }
  return name_matches_fuzzy(masked_name_parts(person.masked_name), name);
}

// The indexes, in the given order, whose row's name passes name_matches_fuzzy. Every index must
// lie within the rows. name_of(row) gives the row's name (a text or a FoldedName).
template <class Row, class NameOf>
std::vector<std::size_t> collect_fuzzy_name_matches(const MaskedNameParts& parts, std::span<const Row> rows,
                                                    std::span<const std::size_t> indexes, NameOf name_of) {
  std::vector<std::size_t> out;
  for (std::size_t i : indexes) {
    if (name_matches_fuzzy(parts, name_of(rows[i]))) out.push_back(i);
  }
  return out;
}

// The candidates (in their order) whose masked-name parts, given by parts_of(candidate), match
// the name fuzzily.
template <class C, class PartsOf>
std::vector<const C*> filter_refs_by_name_match(std::span<const C> candidates, std::string_view name,
                                                PartsOf parts_of) {
  const FoldedName folded = fold_name(name);
  std::vector<const C*> out;
  for (const auto& c : candidates) {
    if (name_matches_fuzzy(parts_of(c), folded)) out.push_back(&c);
  }
  return out;
}

// The candidates (in their order) that have an identity number, given by identity_of(candidate)
// as an optional text, whose digits match the pattern.
template <class C, class IdentityOf>
std::vector<const C*> filter_refs_by_identity_pattern(std::span<const C> candidates,
                                                      const IdentityDigitPattern& pattern, IdentityOf identity_of) {
  std::vector<const C*> out;
  for (const auto& c : candidates) {
    const auto& identity = identity_of(c);
    if (identity && name_matches_pattern(pattern, *identity)) out.push_back(&c);
  }
  return out;
}

// An outside person's key -> the local person it was linked to; a key may hold no person.
using PersonLinks = std::unordered_map<std::string, std::optional<std::string>>;

struct LinkedPerson {
  std::string uuid;
  bool low_confidence = false;
  bool operator==(const LinkedPerson&) const = default;
};

// The local person an outside person (its link key, name and identity number) stands for: its
// link; else its identity number (a plain one first, then a single masked one that fits); else
// its name (a plain one first, then a single masked one that fits). Only a link and an identity
// match whose name agrees are sure; every other answer is marked low_confidence. A link key that
// holds no person answers none at once.
template <class Person>
std::optional<LinkedPerson> find_linked_or_named_person(std::string_view key, std::string_view name,
                                                        std::string_view identity,
                                                        std::span<const Person> candidates,
                                                        const PersonLinks& links) {
  if (auto link = links.find(std::string(key)); link != links.end()) {
    if (!link->second) return std::nullopt;
    for (const auto& c : candidates) {
      if (c.uuid == *link->second) return LinkedPerson{c.uuid, false};
    }
  }
  const std::string digits = ascii_digits(identity);
  if (!digits.empty()) {
    for (const auto& c : candidates) {
      if (c.existing_plain_tc && ascii_digits(*c.existing_plain_tc) == digits) {
        return LinkedPerson{c.uuid, !person_name_matches(c, name)};
      }
    }
    const Person* only = nullptr;
    std::size_t fits = 0;
    for (const auto& c : candidates) {
      if (c.masked_tc && digits_match_pattern(identity_digit_pattern(*c.masked_tc), digits)) {
        only = &c;
        ++fits;
      }
    }
    if (fits == 1) return LinkedPerson{only->uuid, !person_name_matches(*only, name)};
  }
  const FoldedName folded = fold_name(name);
  for (const auto& c : candidates) {
    if (c.existing_plain_name && turkish_fold_upper(*c.existing_plain_name) == folded.text) {
      return LinkedPerson{c.uuid, true};
    }
  }
  const Person* only = nullptr;
  std::size_t fits = 0;
  for (const auto& c : candidates) {
    if (name_matches_fuzzy(masked_name_parts(c.masked_name), folded)) {
      only = &c;
      ++fits;
    }
  }
  if (fits == 1) return LinkedPerson{only->uuid, true};
  return std::nullopt;
}

}  // namespace quorel::matching
