#include "commands/plan_check.hpp"

#include "auto_sync/lock.hpp"
#include "commands/declare.hpp"
#include "core/app.hpp"
#include "core/events.hpp"
#include "core/state.hpp"
#include "db/pool.hpp"
#include "db/queries/settings_rows.hpp"
#include "plan_check/run.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "wire/define.hpp"
#include "wire/json.hpp"
#include "util/calendar.hpp"
#include "wire/text.hpp"

#include <nlohmann/json.hpp>

namespace quorel::commands {

QUOREL_WIRE_DEFINE(PlanCheckRunArgs, "PlanCheckRunArgs", wire::field<&PlanCheckRunArgs::start>("start"),
                   wire::field<&PlanCheckRunArgs::end>("end"), wire::field<&PlanCheckRunArgs::checks>("checks"),
                   wire::field<&PlanCheckRunArgs::run_id>("run_id", wire::kLeaveOff))

std::expected<std::pair<std::chrono::year_month_day, std::chrono::year_month_day>, std::string> parse_check_range(
    std::string_view start, std::string_view end) {
  auto first = util::parse_date_checked(start);
  auto last = util::parse_date_checked(end);
  if (!first || !last) return std::unexpected(std::string("range_invalid"));
  return std::pair{*first, *last};
}

plan_check::ProgressSink plan_check_progress_emitter(core::AppHandle app, std::optional<std::string> run_id) {
  return [app = std::move(app), run_id = std::move(run_id)](const plan_check::CheckProgress& p) {
    core::emit_app_event(app, core::event::PlanCheckProgress{
                                  plan_check::json_insert_run_id(plan_check::check_progress_json(p), run_id)});
  };
}

runtime::awaitable<std::expected<plan_check::PlanCheckReport, std::string>> run_plan_check_guarded(
    std::shared_ptr<db::Pool> pool, plan_check::PlanCheckSources sources, std::string start, std::string end,
    plan_check::CheckSelection checks, std::shared_ptr<runtime::Clock> clock,
    plan_check::ProgressSink progress) {
  auto read_provider = [pool] { return db::select_external_provider(*pool); };
  auto provider = co_await runtime::spawn_blocking(std::move(read_provider));
  if (!provider) co_return std::unexpected(std::move(provider.error()));
  auto range = parse_check_range(start, end);
  if (!range) co_return std::unexpected(std::move(range.error()));
  // Held in this frame: it goes back when the run returns, fails or is cancelled.
  std::optional<runtime::AsyncMutex::Guard> permit;
  if (checks.source || checks.saat) {
    permit = auto_sync::try_provider_operation();
    if (!permit) co_return std::unexpected(std::string("busy"));
  }
  const util::TimePoint now =
      std::chrono::time_point_cast<std::chrono::nanoseconds>((clock ? clock : runtime::system_clock())->system_now());
  plan_check::PlanCheckRequest request{std::move(*provider), range->first, range->second, checks};
  auto report = co_await plan_check::run_plan_check(std::move(pool), std::move(sources), std::move(request),
                                                    now, std::move(progress));
  permit.reset();
  co_return std::move(report);
}

namespace {

runtime::awaitable<Outcome<plan_check::PlanCheckReport>> plan_check_run(core::AppHandle app, PlanCheckRunArgs args) {
  auto ready = core::pool_and_master_key(*app.state);
  if (!ready) co_return std::unexpected(CommandError(ready.error()));
  auto sources = plan_check::provider_sources(ready->first, ready->second);
  auto report = co_await run_plan_check_guarded(ready->first, std::move(sources), std::move(args.start),
                                                std::move(args.end), args.checks, app.clock,
                                                plan_check_progress_emitter(app, std::move(args.run_id)));
  if (!report) co_return std::unexpected(CommandError(report.error()));
  co_return std::move(*report);
}

constexpr CommandEntry kPlanCheckCommands[] = {
    declared<PlanCheckRun, plan_check_run>(),
};

}  // namespace

std::span<const CommandEntry> plan_check_commands() { return kPlanCheckCommands; }

}  // namespace quorel::commands
