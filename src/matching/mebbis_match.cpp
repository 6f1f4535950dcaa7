#include "matching/mebbis_match.hpp"

#include "matching/names.hpp"

namespace quorel::matching {

PreparedSubject prepare_match_subject(const MatchSubject& person) {
  PreparedSubject out;
  if (person.identity_number_plain) out.plain_digits = ascii_digits(*person.identity_number_plain);
  if (person.full_name_plain) out.plain_folded = turkish_fold_upper(*person.full_name_plain);
  out.name_parts = masked_name_parts(person.full_name);
  if (person.identity_number) out.identity_pattern = identity_digit_pattern(*person.identity_number);
  return out;
}

MebbisMatch mebbis_match_prepared(const PreparedSubject& person, std::span<const ScrapedRow> rows) {
  if (rows.empty()) return {"no_match", 3, std::nullopt};
  if (!person.plain_digits.empty()) {
    auto hits = collect_indexes_by_identity_digits(rows, person.plain_digits);
    if (hits.size() == 1) return {"plain_tc", 0, hits[0]};
  }
  if (!person.plain_folded.empty()) {
    auto hits = collect_indexes_by_folded_name(rows, person.plain_folded);
    if (hits.size() == 1) return {"plain_name", 0, hits[0]};
  }
  if (person.identity_pattern) {
    auto hits = collect_indexes_by_identity_pattern(rows, *person.identity_pattern);
    if (!hits.empty()) {
      std::optional<std::size_t> named;
      std::size_t named_count = 0;
      for (auto i : hits) {
        if (name_matches_fuzzy(person.name_parts, rows[i].folded)) {
          if (!named) named = i;
          ++named_count;
        }
      }
      if (named_count == 1) return {"tc_and_name", 0, *named};
      return {"tc_only", 1, hits[0]};
    }
  }
  auto by_name = collect_indexes_by_fuzzy_name(rows, person.name_parts);
  if (by_name.size() == 1) return {"name_unique", 1, by_name[0]};
  if (by_name.size() > 1) return {"name_ambiguous", 2, by_name[0]};
  return {"no_match", 3, std::nullopt};
}

MebbisMatch mebbis_match_person(const MatchSubject& person, std::span<const ScrapedRow> rows) {
  return mebbis_match_prepared(prepare_match_subject(person), rows);
}

}  // namespace quorel::matching
