#include "web_api/plan_check.hpp"

#include "commands/plan_check.hpp"
#include "core/events.hpp"
#include "plan_check/run.hpp"
#include "plan_check/sources.hpp"
#include "web_api/plan_check_error.hpp"
#include "web_api/shared.hpp"
#include "web_api/state.hpp"
#include "web_api/web_form.hpp"

#include <nlohmann/json.hpp>

namespace quorel::web_api {

namespace {

plan_check::ProgressSink plan_check_progress_sink(std::shared_ptr<WebServerState> state,
                                                  std::optional<std::string> run_id) {
  return [state = std::move(state), run_id = std::move(run_id)](const plan_check::CheckProgress& p) {
    emit_web_event(*state, core::event::PlanCheckProgress{
                               plan_check::json_insert_run_id(plan_check::check_progress_json(p), run_id)});
  };
}

// The desktop's run (commands::run_plan_check_guarded) with the server's pool, key and clock, its
// progress on the hub.
runtime::awaitable<std::expected<plan_check::PlanCheckReport, std::string>> plan_check_run_step(
    std::shared_ptr<WebServerState> s, plan_check::CheckBody body) {
  auto sources = plan_check::provider_sources(s->pool, s->master_key);
  auto sink = plan_check_progress_sink(s, std::move(body.run_id));
  return commands::run_plan_check_guarded(s->pool, std::move(sources), std::move(body.start), std::move(body.end),
                                          body.checks, s->clock, std::move(sink));
}

}  // namespace

void register_plan_check_routes(http::Router& router, const std::shared_ptr<WebServerState>& state) {
  // The web's body leaves `checks` and `run_id` to their defaults.
  register_awaited_step_route<commands::PlanCheckRun, plan_check::CheckBody>(
      router, state, &plan_check_run_step, &plan_check_refusal);
  register_awaited_step_route<commands::PlanCompareRun, plan_check::CheckBody>(
      router, state, &plan_check_run_step, &plan_check_refusal);
}

}  // namespace quorel::web_api
