#include "web_api/plan_check_apply.hpp"

#include "commands/plan_check_apply.hpp"
#include "log/log.hpp"
#include "plan_check/apply.hpp"
#include "plan_check/records.hpp"
#include "plan_check/sources.hpp"
#include "plans/recompute.hpp"
#include "runtime/runtime.hpp"
#include "screens/registry.hpp"
#include "web_api/plan_check_error.hpp"
#include "web_api/shared.hpp"
#include "web_api/state.hpp"
#include "web_api/web_form.hpp"

#include <utility>

namespace quorel::web_api {

namespace {

const std::string& apply_route_log_target() {
  static const std::string target = log::target("web_server::plan_check");
  return target;
}

// Each touched day recomputed in turn; a day that fails is logged and the next one follows.
runtime::awaitable<void> recompute_touched_days(std::shared_ptr<WebServerState> s, std::vector<std::string> dates) {
  auto job = [s, dates = std::move(dates)] {
    for (const auto& date : dates) {
      auto done = plans::recompute_date(*s->pool, date, s->clock->system_now());
      if (!done)
        log::error(apply_route_log_target(), "kıyaslama düzeltmesi sonrası recompute başarısız",
                   {{"iso", date}, {"e", done.error()}});
    }
  };
  co_await runtime::spawn_blocking(std::move(job));
}

runtime::awaitable<void> announce_plans_changed(std::shared_ptr<WebServerState> s) {
  emit_web_event(*s, core::event::PlansUpdated{});
  auto registry = s->screen_registry->get();
  if (registry && *registry) screens::screen_registry_notify_all(**registry);
  co_return;
}

// The desktop's applies (plan_check/apply.hpp) with the web's outlets: the record as the
// session's, the days computed again here, the events on the hub.
runtime::awaitable<std::expected<plan_check::PlanCheckRemoveResult, std::string>> apply_plans_step(
    std::shared_ptr<WebServerState> s, WebSession session, plan_check::ApplyPlansBody body) {
  plan_check::ApplyPlansOutlets outlets;
  outlets.audit = [s, session](nlohmann::json details) {
    record_web_audit(*s, session, commands::kApplyPlansAudit, std::move(details));
  };
  outlets.recompute = [s](std::vector<std::string> dates) { return recompute_touched_days(s, std::move(dates)); };
  outlets.plans_changed = [s] { return announce_plans_changed(s); };
  auto sources = plan_check::provider_sources(s->pool, s->master_key);
  return plan_check::apply_plan_check_plans(s->pool, std::move(sources), std::move(body), std::move(outlets));
}

runtime::awaitable<std::expected<lesson_hours::SaatApplySummary, std::string>> apply_saat_step(
    std::shared_ptr<WebServerState> s, WebSession session, plan_check::ApplySaatBody body) {
  plan_check::ApplySaatOutlets outlets;
  outlets.progress = [s, run_id = body.run_id](nlohmann::json payload) {
    emit_web_event(*s, core::event::PlanCheckProgress{plan_check::json_insert_run_id(std::move(payload), run_id)});
  };
  outlets.audit = [s, session](nlohmann::json details) {
    record_web_audit(*s, session, commands::kApplySaatAudit, std::move(details));
  };
  auto sources = plan_check::provider_sources(s->pool, s->master_key);
  return plan_check::apply_plan_check_saat(s->pool, std::move(sources), std::move(body), std::move(outlets));
}

}  // namespace

void register_plan_check_apply_routes(http::Router& router, const std::shared_ptr<WebServerState>& state) {
  register_awaited_step_route<commands::PlanCheckApplyPlans, plan_check::ApplyPlansBody>(
      router, state, &apply_plans_step, &plan_check_refusal);
  register_awaited_step_route<commands::PlanCompareApplyPlans, plan_check::ApplyPlansBody>(
      router, state, &apply_plans_step, &plan_check_refusal);
  register_awaited_step_route<commands::PlanCheckApplySaat>(router, state, &apply_saat_step, &plan_check_refusal);
  register_awaited_step_route<commands::PlanCompareApplySaat>(router, state, &apply_saat_step, &plan_check_refusal);
}

}  // namespace quorel::web_api
