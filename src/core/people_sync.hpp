// The whole people list pulled from the Zuv server, and the follow-up work every such pull
// shares: the automatic merge and the refreshed merge candidates.
#pragma once

#include "core/app.hpp"
#include "zuv/person_services.hpp"

#include <memory>
#include <string_view>

namespace quorel::core {

// The start-up pull: pages of 100, logged and announced with individuals_synced (0 on failure),
// then, even after a failed pull, the automatic merge with the follow-up of each merge and the
// candidate refresh. Returns at once; nothing waits for it.
void spawn_initial_individuals_sync(const AppHandle& app, std::shared_ptr<db::Pool> pool,
                                    std::shared_ptr<zuv::ApiClient> client);

}  // namespace quorel::core
