// The users' decisions on merge candidates: a pair dismissed as not one person, the candidates
// shown once unasked, and a local person's edit that repeats another person's identity number
// turned into a merge proposal. The callers record the audit and raise the events after the
// commit. Runs synchronously (a coroutine calls it on the blocking pool).
#pragma once

#include "db/pool.hpp"
#include "merge/records.hpp"
#include "people/error.hpp"
#include "people/records.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace quorel::merge {

// The pending count read inside the dismissal's transaction; tests hand in one that fails.
using PendingCount = std::function<db::Result<std::uint64_t>(db::Connection&)>;

// Dismisses the pending pair (named in either order) whose fingerprint is still the one given,
// and answers the pending count; the change and the count are one transaction, so a failed count
// leaves the pair pending. "merge_candidate_stale" when no pending row with that fingerprint
// exists, else the database's text.
db::Result<std::uint64_t> dismiss_person_merge_candidate(db::Pool& pool, const std::string& person_a_uuid,
                                                         const std::string& person_b_uuid,
                                                         const std::string& evidence_fingerprint,
                                                         const PendingCount& count = {});

// The pending candidates of two unmerged people never shown before, in the list's order; every
// pending unshown row is marked shown in the same transaction, which the read of the answer also
// belongs to (a failure anywhere marks nothing). Nothing found: nothing written, an empty list.
db::Result<std::vector<MergeCandidate>> take_unsurfaced_merge_candidates(db::Pool& pool);

// Saves the edit of the local person (without its phone and without the duplicate check) and
// stores the pair with the person whose number it repeats as a pending candidate already shown;
// answers the saved person. Refusals: the validator's kinds, duplicate_merge_target_invalid,
// person_not_found, person_merged (target_uuid), person_deleted, person_not_local,
// identity_invalid, internal_error; nothing stays of a refused proposal.
std::expected<people::Individual, people::PeopleError> prepare_local_person_merge(
    db::Pool& pool, const people::UpdateLocalPersonInput& input, const std::string& target_uuid);

}  // namespace quorel::merge
