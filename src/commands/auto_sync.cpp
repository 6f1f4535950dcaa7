#include "commands/auto_sync.hpp"

#include "auto_sync/records.hpp"
#include "auto_sync/run.hpp"
#include "commands/declare.hpp"
#include "commands/pool_job.hpp"
#include "auto_sync/config.hpp"
#include "auto_sync/lock.hpp"
#include "commands/plans.hpp"
#include "core/app.hpp"
#include "core/events.hpp"
#include "core/state.hpp"
#include "db/pool.hpp"
#include "runtime/runtime.hpp"
#include "util/calendar.hpp"
#include "wire/json.hpp"

namespace quorel::commands {

auto_sync::RunContext auto_sync_run_context(const core::AppHandle& app, std::shared_ptr<db::Pool> pool,
                                            config::Key32 master_key) {
  auto_sync::RunContext ctx;
  ctx.pool = std::move(pool);
  ctx.master_key = master_key;
  ctx.clock = app.clock ? app.clock : runtime::system_clock();
  ctx.emit = [app](core::AppEvent e) { core::emit_app_event(app, std::move(e)); };
  ctx.audit = [state = app.state](std::string_view action, nlohmann::json details) {
    core::record_local_audit(*state, action, std::move(details));
  };
  ctx.queue_recompute = [state = app.state](const std::string& day) {
    recompute_days_of_plans(*state, util::start_text_on(day, "12:00", "+03:00"));
  };
  return ctx;
}

namespace {

runtime::awaitable<Outcome<std::vector<auto_sync::AutoSyncJob>>> get_auto_sync_jobs(core::AppHandle app, NoArgs) {
  auto pool = core::held_pool(*app.state);
  if (!pool) co_return std::unexpected(CommandError(std::move(pool.error())));
  auto load = run_on(*pool, [](db::Pool& p) -> std::expected<std::vector<auto_sync::AutoSyncJob>, std::string> {
    std::vector<auto_sync::AutoSyncJob> jobs;
    for (const char* name : {"import", "saat"}) {
      auto j = auto_sync::load_auto_sync_job(p, name);
      if (!j) return std::unexpected(std::move(j.error()));
      jobs.push_back(std::move(*j));
    }
    return jobs;
  });
  co_return co_await std::move(load);
}

runtime::awaitable<Outcome<auto_sync::AutoSyncJob>> set_auto_sync_job(core::AppHandle app,
                                                                       auto_sync::SetAutoSyncJobBody body) {
  auto pool = core::held_pool(*app.state);
  if (!pool) co_return std::unexpected(CommandError(pool.error()));
  auto checked = auto_sync::validate_auto_sync_job(std::move(body.job));
  if (!checked) co_return std::unexpected(CommandError(checked.error()));
  auto store = run_on(*pool, [j = std::move(*checked)](db::Pool& p) -> std::expected<auto_sync::AutoSyncJob, std::string> {
    if (auto stored = auto_sync::store_auto_sync_job(p, j); !stored) return std::unexpected(stored.error());
    return auto_sync::load_auto_sync_job(p, j.job);
  });
  auto stored = co_await std::move(store);
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  core::record_local_audit(*app.state, "auto_sync.configure", auto_sync::auto_sync_configure_details(*stored));
  co_return std::move(*stored);
}

runtime::awaitable<Outcome<void>> run_auto_sync_now(core::AppHandle app, auto_sync::RunAutoSyncNowBody body) {
  auto ready = core::pool_and_master_key(*app.state);
  if (!ready) co_return std::unexpected(CommandError(ready.error()));
  if (!auto_sync::is_auto_sync_job_name(body.job)) co_return std::unexpected(CommandError("unknown_job"));
  auto load = run_on(ready->first, [n = body.job](db::Pool& p) { return auto_sync::load_auto_sync_job(p, n); });
  auto job = co_await std::move(load);
  if (!job) co_return std::unexpected(std::move(job.error()));
  auto permit = auto_sync::try_provider_operation();
  if (!permit) co_return std::unexpected(CommandError("busy"));
  const auto span = auto_sync::largest_span(*job);
  co_await auto_sync::run_auto_sync_job(auto_sync_run_context(app, ready->first, ready->second), std::move(*job), span);
  co_return Outcome<void>{};
}

constexpr CommandEntry kAutoSyncCommands[] = {
    declared<GetAutoSyncJobs, get_auto_sync_jobs>(),
    declared<SetAutoSyncJob, set_auto_sync_job>(),
    declared<RunAutoSyncNow, run_auto_sync_now>(),
};

}  // namespace

std::span<const CommandEntry> auto_sync_commands() { return kAutoSyncCommands; }

}  // namespace quorel::commands
