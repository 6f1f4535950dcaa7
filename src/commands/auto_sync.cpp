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
  ctx.audit = local_run_audit(app);
  ctx.queue_recompute = [state = app.state](const std::string& day) {
    recompute_days_of_plans(*state, util::start_text_on(day, "12:00", "+03:00"));
  };
  return ctx;
}

RunAudit local_run_audit(const core::AppHandle& app) {
  return [state = app.state](std::string_view action, nlohmann::json details) {
    core::record_local_audit(*state, action, std::move(details));
  };
}

namespace auto_sync_steps {

std::expected<std::vector<auto_sync::AutoSyncJob>, std::string> jobs(db::Pool& pool) {
  std::vector<auto_sync::AutoSyncJob> jobs;
  for (const char* name : {"import", "saat"}) {
    auto j = auto_sync::load_auto_sync_job(pool, name);
    if (!j) return std::unexpected(std::move(j.error()));
    jobs.push_back(std::move(*j));
  }
  return jobs;
}

std::expected<auto_sync::AutoSyncJob, std::string> store_job(db::Pool& pool, const auto_sync::SetAutoSyncJobBody& body) {
  auto checked = auto_sync::validate_auto_sync_job(body.job);
  if (!checked) return std::unexpected(std::move(checked.error()));
  if (auto stored = auto_sync::store_auto_sync_job(pool, *checked); !stored) return std::unexpected(stored.error());
  return auto_sync::load_auto_sync_job(pool, checked->job);
}

runtime::awaitable<std::expected<void, std::string>> run_now(core::AppHandle app, std::shared_ptr<db::Pool> pool,
                                                             config::Key32 master_key, std::string name,
                                                             RunAudit audit) {
  // A name that is no job is refused, never answered as a run that did nothing.
  if (!auto_sync::is_auto_sync_job_name(name)) co_return std::unexpected(std::string("unknown_job"));
  auto load = [p = pool, n = std::move(name)] { return auto_sync::load_auto_sync_job(*p, n); };
  auto loaded = co_await runtime::spawn_blocking(std::move(load));
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  auto job = std::move(*loaded);
  auto permit = auto_sync::try_provider_operation();
  if (!permit) co_return std::unexpected(std::string("busy"));
  const auto span = auto_sync::largest_span(job);
  auto ctx = auto_sync_run_context(app, std::move(pool), master_key);
  ctx.audit = std::move(audit);
  co_await auto_sync::run_auto_sync_job(std::move(ctx), std::move(job), span);
  co_return std::expected<void, std::string>{};
}

}  // namespace auto_sync_steps

namespace {

runtime::awaitable<Outcome<auto_sync::AutoSyncJob>> set_auto_sync_job(core::AppHandle app,
                                                                       auto_sync::SetAutoSyncJobBody body) {
  auto storing = detail::run_on_held_pool<SetAutoSyncJob, &auto_sync_steps::store_job>(app, std::move(body));
  auto stored = co_await std::move(storing);
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  core::record_local_audit(*app.state, "auto_sync.configure", auto_sync::auto_sync_configure_details(*stored));
  co_return std::move(*stored);
}

runtime::awaitable<Outcome<void>> run_auto_sync_now(core::AppHandle app, auto_sync::RunAutoSyncNowBody body) {
  auto ready = core::pool_and_master_key(*app.state);
  if (!ready) co_return std::unexpected(CommandError(ready.error()));
  auto run = auto_sync_steps::run_now(app, ready->first, ready->second, std::move(body.job), local_run_audit(app));
  auto done = co_await std::move(run);
  if (!done) co_return std::unexpected(CommandError(std::move(done.error())));
  co_return Outcome<void>{};
}

constexpr CommandEntry kAutoSyncCommands[] = {
    declared_on_pool<GetAutoSyncJobs, &auto_sync_steps::jobs>(),
    declared<SetAutoSyncJob, set_auto_sync_job>(),
    declared<RunAutoSyncNow, run_auto_sync_now>(),
};

}  // namespace

std::span<const CommandEntry> auto_sync_commands() { return kAutoSyncCommands; }

}  // namespace quorel::commands
