// What the sync needs of the people services: the canonical person of a uuid (the person that
// survives every merge) and the refresh of the person-merge candidates. Both are handed in, so
// the people and merge modules can provide theirs and tests can watch the calls.
#pragma once

#include "db/connection.hpp"
#include "db/pool.hpp"
#include "merge/records.hpp"
#include "zuv/sync_error.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace quorel::zuv {

struct PersonServices {
  using Refresh = std::function<std::expected<std::uint64_t, std::string>(db::Pool&)>;

  // Runs on the connection given (the caller's open transaction); writes nothing.
  std::function<std::expected<std::string, PeopleError>(db::Connection&, const std::string&)> resolve_canonical_person;
  // Recomputes the merge candidates in a transaction of its own; the count, or an error text.
  Refresh refresh_merge_candidates;
  // A run of refreshes for the pages of one people sync, one page at a time. The sync writes
  // each page on run.connection(pool), which the run takes from the pool at its first call and
  // holds until it ends, then calls run.refresh with the uuids of the page's rows: one
  // refresh_merge_candidates as far as the stored result and the count go, whose cost follows
  // the people the page changed while nobody else writes meanwhile. Unset: each page is written
  // on a connection of the pool and refresh_merge_candidates follows (a caller that replaces
  // that one to watch or stub the refresh of a sync replaces this one too, or unsets it).
  struct Run {
    std::function<db::Result<db::Connection*>(db::Pool&)> connection;
    std::function<std::expected<std::uint64_t, std::string>(std::span<const std::string> written)> refresh;
  };
  std::function<Run()> refresh_run;
  // After a people sync: merges local people into the Zuv people they surely are; the merges
  // carried out, in order, or an error text.
  std::function<std::expected<std::vector<merge::MergeResult>, std::string>(db::Pool&)> auto_merge_after_sync;
};

// The people service's canonical resolution, the merge area's candidate refresh and its
// automatic merge.
PersonServices default_person_services();

}  // namespace quorel::zuv
