// Which local person each provider person of a fetch stands for: a remembered decision first,
// then the MEBBİS matcher over the live people of the same kind.
#pragma once

#include "db/queries/links.hpp"
#include "db/queries/people.hpp"
#include "matching/mebbis_match.hpp"
#include "plan_import/error.hpp"
#include "plan_import/person.hpp"
#include "plan_import/providers.hpp"

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quorel::db {
class Pool;
}

namespace quorel::plan_import {

// The provider's stored decisions keyed by (kind, external id).
using PersonDecisionMap = std::unordered_map<PersonKey, db::ExternalPersonLink, PersonKeyHash>;
// The uuids of the people neither deleted nor merged.
using LiveUuids = std::unordered_set<std::string>;

PersonDecisionMap person_decision_map(std::vector<db::ExternalPersonLink> links);

// A live person of one kind with its identity columns, folded once for the whole fetch.
struct LinkCandidate {
  std::string uuid;
  matching::PreparedSubject subject;
};
std::vector<LinkCandidate> prepare_link_candidates(std::span<const db::IndividualIdentityRow> rows);

// One provider person's resolution. A remembered ignore wins over a stored person; a remembered
// person counts only while it is live; otherwise the best matcher level among the candidates
// decides: one at level 0 is resolved ("high"), one at level 1 or 2 is suggested ("medium",
// "low"), several at the best level are left for review without a person, none is "none".
ImportPerson resolve_provider_person(const ProviderPerson& person, const PersonDecisionMap& decisions,
                                     std::span<const LinkCandidate> candidates, const LiveUuids& live);
// The same rule under the name the client side knows it by.
inline ImportPerson suggest_person_link(const ProviderPerson& person, const PersonDecisionMap& decisions,
                                        std::span<const LinkCandidate> candidates, const LiveUuids& live) {
  return resolve_provider_person(person, decisions, candidates, live);
}

// Each person in order against the educators (kind exactly "educator") or else the students.
std::vector<ImportPerson> collect_person_link_suggestions(std::span<const ProviderPerson> people,
                                                          const PersonDecisionMap& decisions,
                                                          std::span<const LinkCandidate> educators,
                                                          std::span<const LinkCandidate> students,
                                                          const LiveUuids& live);

// Reads the provider's decisions and the live people (both, also for no people) and resolves each
// person; a database failure is internal with its text. Blocks on the pool.
std::expected<std::vector<ImportPerson>, PlanImportError> load_person_resolution_data(
    db::Pool& pool, std::string_view provider, std::span<const ProviderPerson> people);

}  // namespace quorel::plan_import
