// The table of possible duplicate people: its refresh after every change of people, the pending
// list the merge screens show, and the pending count the events carry.
//
// Everything runs synchronously on the pool (a coroutine calls it on the blocking pool) and
// answers an error text: the display text of a database error, or a merge code.
#pragma once

#include "db/connection.hpp"
#include "db/pool.hpp"
#include "merge/evidence.hpp"
#include "merge/records.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace quorel::merge {

// Every person not merged into another (soft-deleted ones included), in the engine's order.
db::Result<std::vector<MergePerson>> load_unmerged_merge_people(db::Connection& conn);
db::Result<std::vector<MergePerson>> load_unmerged_merge_people(db::Pool& pool);

// One pair the refresh found: a is the byte-wise smaller uuid.
struct DetectedPair {
  std::string person_a_uuid;
  std::string person_b_uuid;
  MergeEvidence evidence = MergeEvidence::plain_tc_exact;
  std::string fingerprint;
  bool operator==(const DetectedPair&) const = default;
};

// Every pair of `people` that classifies, in the order a walk over all pairs (i, then j > i)
// meets them. Only people that share a key that can give evidence are compared: the digits of a
// valid clear number, or the role with the normalised clear name or the length of the
// normalised name.
std::vector<DetectedPair> collect_candidate_pairs(const std::vector<MergePerson>& people);

// Recomputes the candidates in one "BEGIN IMMEDIATE" transaction (pending rows not found again
// turn stale; dismissed and merged rows keep their decision unless the evidence changed) and
// answers the pending count read after the commit.
db::Result<std::uint64_t> refresh_merge_candidates(db::Pool& pool);

// Pending candidates whose two people are both unmerged.
db::Result<std::uint64_t> count_pending_merge_candidates(db::Pool& pool);
db::Result<std::uint64_t> count_pending_merge_candidates(db::Connection& conn);

// The pending candidates whose people are both unmerged, strongest evidence first, then the
// earliest detected; kInvalidEvidence for a stored evidence text that is not a kind.
db::Result<std::vector<MergeCandidate>> list_pending_merge_candidates(db::Pool& pool);
db::Result<std::vector<MergeCandidate>> list_pending_merge_candidates(db::Connection& conn);

}  // namespace quorel::merge
