// Which single local person an outside person's identity number belongs to, from the candidates
// of an "identity_duplicate" refusal (the scheduled plan import links its people this way).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorel::people {

// The person a candidate resolves to through its merges.
struct CanonicalPerson {
  std::string uuid;
  std::optional<std::int32_t> individual_type;  // 1 student, 2 educator
  bool deleted = false;
};

struct MatchingLink {
  std::string uuid;
  bool deleted = false;
  bool operator==(const MatchingLink&) const = default;
};

// The canonical persons of the candidates, each uuid once, in order; nothing as soon as a
// candidate has no canonical person.
std::optional<std::vector<CanonicalPerson>> distinct_canonical_persons(
    const std::vector<std::optional<CanonicalPerson>>& canonicals);

// The one person all the candidates resolve to, when its type is the wanted one; every doubt
// (a candidate whose person was not found, two different people, no type or another type)
// answers nothing. canonical_of(candidate) gives its std::optional<CanonicalPerson>.
template <class Candidate, class CanonicalOf>
std::optional<MatchingLink> single_matching_link(const std::vector<Candidate>& candidates, std::int32_t wanted,
                                                 CanonicalOf canonical_of) {
  std::vector<std::optional<CanonicalPerson>> canonicals;
  canonicals.reserve(candidates.size());
  for (const auto& c : candidates) canonicals.push_back(canonical_of(c));
  auto kept = distinct_canonical_persons(canonicals);
  if (!kept || kept->size() != 1) return std::nullopt;
  const auto& only = kept->front();
  if (only.individual_type != wanted) return std::nullopt;
  return MatchingLink{only.uuid, only.deleted};
}

}  // namespace quorel::people
