// The periodic recovery of the Zuv server address, wired to the application: its setup lock,
// the poller restart and the local audit.
#pragma once

#include "core/app.hpp"
#include "core/pollers.hpp"
#include "runtime/task.hpp"
#include "zuv/recovery.hpp"

#include <memory>

namespace quorel::core {

zuv::RecoveryContext zuv_recovery_context(const AppHandle& app, std::shared_ptr<db::Pool> pool, config::Key32 master_key,
                                          PollerStarters starters,
                                          zuv::ScanEnvironment scan = zuv::system_scan_environment());

// Started once per run after the database is open; runs until the process ends.
runtime::TaskHandle start_zuv_recovery(const AppHandle& app, std::shared_ptr<db::Pool> pool, config::Key32 master_key,
                                       PollerStarters starters);

}  // namespace quorel::core
