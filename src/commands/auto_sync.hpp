// The desktop commands of the scheduled sync jobs: their settings and a run started by hand; and
// the outlets a run of the desktop's jobs reports through.
#pragma once

#include "auto_sync/run.hpp"
#include "commands/reply.hpp"

namespace quorel::commands {

// The run's outlets on the application: its event, its audit record and the recompute queue.
auto_sync::RunContext auto_sync_run_context(const core::AppHandle& app, std::shared_ptr<db::Pool> pool,
                                            config::Key32 master_key);

// get_auto_sync_jobs: [import, saat]. set_auto_sync_job (job): the job as stored, audited as
// "auto_sync.configure". run_auto_sync_now (job): null once the run has ended; "busy" while other
// provider work runs.
runtime::awaitable<CommandReply> get_auto_sync_jobs_command(core::AppHandle app, nlohmann::json args);
runtime::awaitable<CommandReply> set_auto_sync_job_command(core::AppHandle app, nlohmann::json args);
runtime::awaitable<CommandReply> run_auto_sync_now_command(core::AppHandle app, nlohmann::json args);

}  // namespace quorel::commands
