// The manual-match poller: sweeps the Zuv server's list of activities matched by hand and writes
// back those whose person or match changed, then passes the changes on.
#pragma once

#include "core/port.hpp"
#include "pollers/context.hpp"
#include "pollers/services.hpp"
#include "runtime/sync.hpp"
#include "runtime/task.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace quorel::pollers {

inline constexpr std::chrono::seconds kManualMatchEvery{60};
inline constexpr std::uint32_t kManualMatchPageSize = 100;
inline constexpr std::uint32_t kMaxManualMatchPages = 1000;

using ManualMatchPollerContext = PollerContext;

// Starts the task, whose first sweep runs at once, and returns. Ended through
// stop_manual_match_poller; dropping the handle without it ends the task as well.
PollerHandle spawn_manual_match_poller(const core::AppPort& app, std::shared_ptr<db::Pool> pool,
                                            std::shared_ptr<zuv::ApiClient> client,
                                            std::shared_ptr<screens::ScreenRegistry> registry,
                                            attendance::AutoComputeSender auto_compute,
                                            PollerServices services = default_poller_services());

runtime::awaitable<void> run_manual_match_poller(std::shared_ptr<const ManualMatchPollerContext> context,
                                                 runtime::StopReceiver stop);

// One sweep: the changed activities as stored (oldest first), or the failing step's error text.
runtime::awaitable<std::expected<std::vector<db::Activity>, std::string>> sweep_manual_matches(
    std::shared_ptr<db::Pool> pool, const zuv::ApiClient& client, const PollerServices& services,
    std::shared_ptr<runtime::Clock> clock);

}  // namespace quorel::pollers
