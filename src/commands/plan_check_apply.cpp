#include "commands/plan_check_apply.hpp"

#include "commands/plans.hpp"
#include "core/app.hpp"
#include "core/events.hpp"
#include "core/state.hpp"
#include "plan_check/apply.hpp"
#include "plan_check/records.hpp"
#include "plan_check/sources.hpp"
#include "wire/json.hpp"

#include <utility>

namespace quorel::commands {

namespace {

runtime::awaitable<void> queue_touched_days(std::shared_ptr<core::AppState> state, std::vector<std::string> dates) {
  for (const auto& date : dates) recompute_days_of_plans(*state, date + "T00:00:00+03:00");
  co_return;
}

}  // namespace

runtime::awaitable<CommandReply> plan_check_apply_plans_command(core::AppHandle app, nlohmann::json args) {
  wire::CommandArgs a("plan_check_apply_plans", args);
  plan_check::ApplyPlansBody request;
  auto start = a.required<std::string>("start");
  if (!start) co_return std::unexpected(CommandError(start.error()));
  auto end = a.required<std::string>("end");
  if (!end) co_return std::unexpected(CommandError(end.error()));
  auto expected = a.required<std::string>("expectedProvider");
  if (!expected) co_return std::unexpected(CommandError(expected.error()));
  auto create = a.required<bool>("createLocalUnmatched");
  if (!create) co_return std::unexpected(CommandError(create.error()));
  auto update = a.required<bool>("updateOnTimeChange");
  if (!update) co_return std::unexpected(CommandError(update.error()));
  auto orphans = a.required<std::vector<std::int64_t>>("orphanPlanIds");
  if (!orphans) co_return std::unexpected(CommandError(orphans.error()));
  request = {std::move(*start), std::move(*end), std::move(*expected), *create, *update, std::move(*orphans)};

  auto ready = core::pool_and_master_key(*app.state);
  if (!ready) co_return std::unexpected(CommandError(ready.error()));
  auto [pool, key] = std::move(*ready);

  plan_check::ApplyPlansOutlets outlets;
  outlets.audit = [state = app.state](nlohmann::json details) {
    core::record_local_audit(*state, "plan_check.apply_plans", std::move(details));
  };
  outlets.recompute = [state = app.state](std::vector<std::string> dates) {
    return queue_touched_days(state, std::move(dates));
  };
  outlets.plans_changed = [app] { return core::notify_plans_changed(app); };
  auto sources = plan_check::provider_sources(pool, key);
  auto applied =
      co_await plan_check::apply_plan_check_plans(pool, std::move(sources), std::move(request), std::move(outlets));
  if (!applied) co_return std::unexpected(CommandError(applied.error()));
  co_return wire::write(*applied);
}

runtime::awaitable<CommandReply> plan_check_apply_saat_command(core::AppHandle app, nlohmann::json args) {
  wire::CommandArgs a("plan_check_apply_saat", args);
  auto start = a.required<std::string>("start");
  if (!start) co_return std::unexpected(CommandError(start.error()));
  auto end = a.required<std::string>("end");
  if (!end) co_return std::unexpected(CommandError(end.error()));
  auto expected = a.required<std::string>("expectedProvider");
  if (!expected) co_return std::unexpected(CommandError(expected.error()));
  auto run_id = a.optional<std::string>("runId");
  if (!run_id) co_return std::unexpected(CommandError(run_id.error()));
  auto confirmed = a.optional<std::vector<plans::ConfirmedRow>>("confirmed");
  if (!confirmed) co_return std::unexpected(CommandError(confirmed.error()));
  plan_check::ApplySaatBody request{std::move(*start), std::move(*end), std::move(*expected), std::move(*run_id),
                                    std::move(*confirmed)};

  auto ready = core::pool_and_master_key(*app.state);
  if (!ready) co_return std::unexpected(CommandError(ready.error()));
  auto [pool, key] = std::move(*ready);

  plan_check::ApplySaatOutlets outlets;
  outlets.progress = [app, run_id = request.run_id](nlohmann::json payload) {
    core::emit_app_event(app, core::event::PlanCheckProgress{plan_check::json_insert_run_id(std::move(payload), run_id)});
  };
  outlets.audit = [state = app.state](nlohmann::json details) {
    core::record_local_audit(*state, "plan_check.apply_saat", std::move(details));
  };
  auto sources = plan_check::provider_sources(pool, key);
  auto written =
      co_await plan_check::apply_plan_check_saat(pool, std::move(sources), std::move(request), std::move(outlets));
  if (!written) co_return std::unexpected(CommandError(written.error()));
  co_return wire::write(*written);
}

}  // namespace quorel::commands
