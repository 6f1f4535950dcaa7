// The whole people list pulled from the Zuv server, and the follow-up work every such pull
// shares: the automatic merge and the refreshed merge candidates.
#pragma once

#include "core/app.hpp"
#include "zuv/person_services.hpp"

#include <memory>
#include <string_view>

namespace quorel::core {

// The automatic merge, then the candidate refresh raising person_merge_candidates_changed with
// the count. Neither fails the caller: a failure is logged, the refresh's with `refresh_failure`.
runtime::awaitable<void> merge_after_people_sync(EventHub hub, std::shared_ptr<db::Pool> pool,
                                                 const zuv::PersonServices& services, std::string_view refresh_failure);

// The start-up pull: pages of 100, logged and announced with individuals_synced (0 on failure),
// then the merge and the refresh. Returns at once; nothing waits for it.
void spawn_initial_individuals_sync(const AppHandle& app, std::shared_ptr<db::Pool> pool,
                                    std::shared_ptr<zuv::ApiClient> client);

}  // namespace quorel::core
