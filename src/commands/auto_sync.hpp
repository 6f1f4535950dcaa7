// The desktop commands of the scheduled sync jobs: their settings and a run started by hand; and
// the outlets a run of the desktop's jobs reports through.
#pragma once

#include "auto_sync/config.hpp"  // the name auto_sync::AutoSyncJob (the job's record) is declared only here
#include "commands/command.hpp"
#include "commands/reply.hpp"
#include "config/keys.hpp"
#include "db/fwd.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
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

// The run's outlets on the application: its event, its audit record (the desktop's signed-in
// user's) and the recompute queue.
auto_sync::RunContext auto_sync_run_context(const core::AppHandle& app, std::shared_ptr<db::Pool> pool,
                                            config::Key32 master_key);

// Where a run's audit record goes: as the desktop's signed-in user, or as the web session's.
using RunAudit = std::function<void(std::string_view action, nlohmann::json details)>;
RunAudit local_run_audit(const core::AppHandle& app);

// get_auto_sync_jobs: [import, saat]. set_auto_sync_job (job): the job as stored, audited as
// "auto_sync.configure". run_auto_sync_now (job): null once the run has ended; "busy" while other
// provider work runs.
struct CommandEntry;

// The sync job commands, declared once (commands/declare.hpp). The web's change is not audited;
// its run answers {"ok":true}, and any failure (no desktop behind the server, "busy") is its 500.
struct GetAutoSyncJobs : Command<"get_auto_sync_jobs", NoArgs, std::vector<auto_sync::AutoSyncJob>> {};
struct SetAutoSyncJob : Command<"set_auto_sync_job", auto_sync::SetAutoSyncJobBody, auto_sync::AutoSyncJob> {};
struct RunAutoSyncNow : Command<"run_auto_sync_now", auto_sync::RunAutoSyncNowBody, void> {
  static constexpr WebForm web{
      .answer = WebAnswer::done, .refusals = {{{"unknown_job", 400}}}, .failure_log = "api yazma hatası: "};
};

// The steps of the job commands, written once: the desktop runs them with the held pool, the web
// route with its own. The jobs as stored; a job's change checked, stored and read back (its
// refusal's text, else the store's failure); a run of the job by its name, "busy" while other
// provider work runs (a name that is no job runs nothing: the runner logs it; the desktop refuses
// it before).
namespace auto_sync_steps {
std::expected<std::vector<auto_sync::AutoSyncJob>, std::string> jobs(db::Pool& pool);
std::expected<auto_sync::AutoSyncJob, std::string> store_job(db::Pool& pool, const auto_sync::SetAutoSyncJobBody& body);
// A run's record is written to `audit`, as whoever started it.
runtime::awaitable<std::expected<void, std::string>> run_now(core::AppHandle app, std::shared_ptr<db::Pool> pool,
                                                             config::Key32 master_key, std::string name,
                                                             RunAudit audit);
}  // namespace auto_sync_steps

std::span<const CommandEntry> auto_sync_commands();

}  // namespace quorel::commands
