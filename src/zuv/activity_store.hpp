// Writing a batch of the Zuv server's activities into `activities`, each under the person that
// survives every merge, after making sure every person named has a row.
#pragma once

#include "db/pool.hpp"
#include "zuv/client.hpp"
#include "zuv/person_services.hpp"
#include "zuv/sync_error.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <vector>

namespace quorel::zuv {

struct StoredActivities {
  // The people written while making sure of the batch's people (found in the server's list or
  // stored as placeholders), each once.
  std::vector<Individual> people;
  // Rows inserted, plus rows updated in upsert mode.
  std::uint64_t changed = 0;
};

// Insert mode (upsert false) adds new activities and leaves stored ones untouched; upsert mode
// also refreshes the manual-match fields of stored ones. The whole batch goes in one
// "BEGIN IMMEDIATE" transaction. Once every canonical person is known the batch's records carry
// it in individual_uuid, even when the write fails afterwards. The records' activity_time is
// written at +03:00 (the same instant) before anything else, and stored so.
runtime::awaitable<std::expected<StoredActivities, SyncError>> store_zuv_activities(const ApiClient& client,
                                                                                   std::shared_ptr<db::Pool> pool,
                                                                                   std::vector<Activity>& batch,
                                                                                   bool upsert,
                                                                                   const PersonServices& services);

}  // namespace quorel::zuv
