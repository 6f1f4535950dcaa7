// What the pollers need of the people, merge and screen areas, handed in as functions so those
// areas can provide theirs and tests can watch or replace each call.
#pragma once

#include "db/pool.hpp"
#include "runtime/condition.hpp"
#include "screens/registry.hpp"
#include "zuv/person_services.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace quorel::pollers {

// What an automatic person merge touched, as far as the pollers pass it on.
struct MergeResult {
  std::string source_uuid;
  std::string target_uuid;
  std::vector<std::string> affected_dates;  // "%Y-%m-%d"
  std::vector<std::int64_t> affected_screen_ids;

  bool operator==(const MergeResult&) const = default;
};

struct PollerServices {
  // The canonical person of a uuid and the refresh of the person-merge candidates.
  zuv::PersonServices people;
  // Merges local people into the Zuv people that match them strongly, after new people arrived.
  std::function<std::expected<std::vector<MergeResult>, std::string>(db::Pool&)> auto_merge_after_sync;
  // Pending merge candidates whose two people are both unmerged.
  std::function<std::expected<std::uint64_t, std::string>(db::Pool&)> count_pending_merge_candidates;
  // Re-reads one screen's row and starts or replaces its producer.
  std::function<runtime::awaitable<std::expected<void, std::string>>(std::shared_ptr<screens::ScreenRegistry>,
                                                                     std::int64_t)>
      reload_screen;
};

// The services this build has: the people defaults of the sync, the merge area's automatic merge,
// the pending count read from `person_merge_candidates`, and the registry's one-screen reload.
PollerServices default_poller_services();

}  // namespace quorel::pollers
