#include "commands/plan_check_apply.hpp"

#include "commands/declare.hpp"
#include "commands/plans.hpp"
#include "core/app.hpp"
#include "core/events.hpp"
#include "core/state.hpp"
#include "plan_check/apply.hpp"
#include "plan_check/records.hpp"
#include "plan_check/sources.hpp"
#include "util/calendar.hpp"
#include "wire/define.hpp"
#include "wire/json.hpp"

#include <utility>

namespace quorel::commands {

QUOREL_WIRE_DEFINE(ApplyPlansArgs, "ApplyPlansArgs", wire::field<&ApplyPlansArgs::start>("start"),
                   wire::field<&ApplyPlansArgs::end>("end"),
                   wire::field<&ApplyPlansArgs::expected_provider>("expected_provider"),
                   wire::field<&ApplyPlansArgs::create_local_unmatched>("create_local_unmatched"),
                   wire::field<&ApplyPlansArgs::update_on_time_change>("update_on_time_change"),
                   wire::field<&ApplyPlansArgs::orphan_plan_ids>("orphan_plan_ids"))

namespace {

runtime::awaitable<void> queue_touched_days(std::shared_ptr<core::AppState> state, std::vector<std::string> dates) {
  for (const auto& date : dates) recompute_days_of_plans(*state, util::start_text_on(date, "00:00", "+03:00"));
  co_return;
}

runtime::awaitable<Outcome<plan_check::PlanCheckRemoveResult>> plan_check_apply_plans(core::AppHandle app,
                                                                                     ApplyPlansArgs args) {
  plan_check::ApplyPlansBody request{std::move(args.start),          std::move(args.end),
                                     std::move(args.expected_provider), args.create_local_unmatched,
                                     args.update_on_time_change,      std::move(args.orphan_plan_ids)};
  auto ready = core::pool_and_master_key(*app.state);
  if (!ready) co_return std::unexpected(CommandError(ready.error()));
  auto [pool, key] = std::move(*ready);

  plan_check::ApplyPlansOutlets outlets;
  outlets.audit = [state = app.state](nlohmann::json details) {
    core::record_local_audit(*state, kApplyPlansAudit, std::move(details));
  };
  outlets.recompute = [state = app.state](std::vector<std::string> dates) {
    return queue_touched_days(state, std::move(dates));
  };
  outlets.plans_changed = [app] { return core::notify_plans_changed(app); };
  auto sources = plan_check::provider_sources(pool, key);
  auto applied =
      co_await plan_check::apply_plan_check_plans(pool, std::move(sources), std::move(request), std::move(outlets));
  if (!applied) co_return std::unexpected(CommandError(applied.error()));
  co_return std::move(*applied);
}

runtime::awaitable<Outcome<lesson_hours::SaatApplySummary>> plan_check_apply_saat(core::AppHandle app,
                                                                                  plan_check::ApplySaatBody request) {
  auto ready = core::pool_and_master_key(*app.state);
  if (!ready) co_return std::unexpected(CommandError(ready.error()));
  auto [pool, key] = std::move(*ready);

  plan_check::ApplySaatOutlets outlets;
  outlets.progress = [app, run_id = request.run_id](nlohmann::json payload) {
    core::emit_app_event(app, core::event::PlanCheckProgress{plan_check::json_insert_run_id(std::move(payload), run_id)});
  };
  outlets.audit = [state = app.state](nlohmann::json details) {
    core::record_local_audit(*state, kApplySaatAudit, std::move(details));
  };
  auto sources = plan_check::provider_sources(pool, key);
  auto written =
      co_await plan_check::apply_plan_check_saat(pool, std::move(sources), std::move(request), std::move(outlets));
  if (!written) co_return std::unexpected(CommandError(written.error()));
  co_return std::move(*written);
}

constexpr CommandEntry kPlanCheckApplyCommands[] = {
    declared<PlanCheckApplyPlans, plan_check_apply_plans>(),
    declared<PlanCheckApplySaat, plan_check_apply_saat>(),
};

}  // namespace

std::span<const CommandEntry> plan_check_apply_commands() { return kPlanCheckApplyCommands; }

}  // namespace quorel::commands
