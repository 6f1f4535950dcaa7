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
#include <memory>
#include <optional>
#include <span>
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
// meets them. Only pairs that can classify are compared: people sharing the digits of a valid
// clear number (never two Zuv people), a Zuv and a local person of one role with equal
// normalised clear names, and a Zuv person's masked name with exactly the local names that
// have its known characters at their places.
std::vector<DetectedPair> collect_candidate_pairs(const std::vector<MergePerson>& people);

// What a run of refreshes keeps from one refresh to the next: each person as read and
// normalised, by its stored values, so a row read again unchanged is neither decoded nor
// normalised again. A RefreshRun keeps one for the refreshes that read every person; a refresh
// without one keeps its own for its two reads. Holds the people of its last refresh only (and
// those a RefreshRun read by their rows since). One refresh at a time may use it.
class RefreshMemo {
 public:
  RefreshMemo();
  ~RefreshMemo();
  RefreshMemo(const RefreshMemo&) = delete;
  RefreshMemo& operator=(const RefreshMemo&) = delete;

  // The people it holds.
  std::size_t size() const;

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// A run of refreshes after pages of people written one after another (the pages of one people
// sync). The run holds one connection of the pool from its first page to its end, and each page
// is written on that connection before its refresh. A refresh then reads only the rows the page
// wrote and searches only the pairs of the people among them that changed, against everyone the
// run keeps, as long as no other connection has committed since the run's last refresh (SQLite's
// data_version on the run's connection counts exactly those commits); otherwise it reads every
// person as refresh_merge_candidates does. Either way it leaves the candidates as that refresh
// would and answers the same count. One page at a time.
class RefreshRun {
 public:
  RefreshRun();
  ~RefreshRun();
  RefreshRun(const RefreshRun&) = delete;
  RefreshRun& operator=(const RefreshRun&) = delete;

  // The connection the pages are written on: taken from `pool` at the first call, held until the
  // run ends.
  db::Result<db::Connection*> connection(db::Pool& pool);
  // The refresh after a page written on connection(); `written` holds the uuids of every row the
  // page's write may have changed.
  db::Result<std::uint64_t> refresh_after(std::span<const std::string> written);

  // The refreshes of the run that read every person: the first, and each one after another
  // connection's commit or after a refresh that failed.
  std::size_t full_reads() const;

  struct State;

 private:
  std::optional<db::PooledConnection> conn_;  // the run's connection, once taken
  std::unique_ptr<State> state_;              // what the run keeps between its refreshes
};

// Recomputes the candidates (pending rows not found again turn stale; dismissed and merged rows
// keep their decision unless the evidence changed) and answers the pending count as committed.
// The pairs are searched before the write lock is taken; one "BEGIN IMMEDIATE" transaction then
// reads the people again when another connection has written since (searching again if they
// changed), compares the stored rows and writes only the rows whose outcome changed. A row
// found again unchanged is not written, so its last_seen_sync_run names the refresh that last
// wrote it. Only the columns that decide a candidate are read; a row that does not decode is
// the error.
db::Result<std::uint64_t> refresh_merge_candidates(db::Pool& pool);
// The same, keeping what it read in `memo` for the next refresh of the run.
db::Result<std::uint64_t> refresh_merge_candidates(db::Pool& pool, RefreshMemo& memo);
// The same on `conn`, with the people as read earlier outside the write lock (`seen`, in the
// order load_unmerged_merge_people gives them); they may be out of date by now.
db::Result<std::uint64_t> refresh_merge_candidates(db::Connection& conn, std::vector<MergePerson> seen);

// Pending candidates whose two people are both unmerged.
db::Result<std::uint64_t> count_pending_merge_candidates(db::Pool& pool);
db::Result<std::uint64_t> count_pending_merge_candidates(db::Connection& conn);

// The pending candidates whose people are both unmerged, strongest evidence first, then the
// earliest detected; kInvalidEvidence for a stored evidence text that is not a kind.
db::Result<std::vector<MergeCandidate>> list_pending_merge_candidates(db::Pool& pool);
db::Result<std::vector<MergeCandidate>> list_pending_merge_candidates(db::Connection& conn);

}  // namespace quorel::merge
