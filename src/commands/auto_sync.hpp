// The desktop commands of the scheduled sync jobs: their settings and a run started by hand; and
// the outlets a run of the desktop's jobs reports through.
#pragma once

#include "auto_sync/config.hpp"  // the name auto_sync::AutoSyncJob (the job's record) is declared only here
#include "commands/reply.hpp"
#include "config/keys.hpp"
#include "db/fwd.hpp"

#include <memory>
#include <span>
#include <string_view>
#include <vector>

// The records are named, not used: their headers come with the units that read them.
namespace quorel::auto_sync {
struct RunAutoSyncNowBody;
struct RunContext;
struct SetAutoSyncJobBody;
}  // namespace quorel::auto_sync

namespace quorel::commands {

struct NoArgs;

// The run's outlets on the application: its event, its audit record and the recompute queue.
auto_sync::RunContext auto_sync_run_context(const core::AppHandle& app, std::shared_ptr<db::Pool> pool,
                                            config::Key32 master_key);

// get_auto_sync_jobs: [import, saat]. set_auto_sync_job (job): the job as stored, audited as
// "auto_sync.configure". run_auto_sync_now (job): null once the run has ended; "busy" while other
// provider work runs.
struct CommandEntry;

// The sync job commands, declared once (commands/declare.hpp).
struct GetAutoSyncJobs {
  static constexpr std::string_view name = "get_auto_sync_jobs";
  using Body = NoArgs;
  using Answer = std::vector<auto_sync::AutoSyncJob>;
};
struct SetAutoSyncJob {
  static constexpr std::string_view name = "set_auto_sync_job";
  using Body = auto_sync::SetAutoSyncJobBody;
  using Answer = auto_sync::AutoSyncJob;
};
struct RunAutoSyncNow {
  static constexpr std::string_view name = "run_auto_sync_now";
  using Body = auto_sync::RunAutoSyncNowBody;
  using Answer = void;
};

std::span<const CommandEntry> auto_sync_commands();

}  // namespace quorel::commands
