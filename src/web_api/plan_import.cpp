#include "web_api/plan_import.hpp"

#include "commands/plan_import.hpp"
#include "plan_import/credentials.hpp"
#include "plan_import/import.hpp"
#include "plan_import/records.hpp"
#include "plans/recompute.hpp"
#include "runtime/runtime.hpp"
#include "web_api/responses.hpp"
#include "web_api/shared.hpp"
#include "web_api/state.hpp"
#include "web_api/web_form.hpp"
#include "wire/json.hpp"
#include "wire/text.hpp"

namespace quorel::web_api {

namespace {

// The desktop's apply; its days are queued on this server's compute and its record is the session's.
http::Response apply_plan_route(const WebServerState& s, const WebSession& session, plan_import::ApplyPlanBody body) {
  auto applied = plan_import::apply_plan(*s.pool, body);
  if (!applied) return plan_import_error_response(applied.error());
  if (auto& follow = applied->follow_up) {
    for (const auto& start : follow->queued_starts) plans::recompute_day_of_timestamp(*s.auto_compute, start);
    record_web_audit(s, session, "plan.import", std::move(follow->audit));
  }
  return http::Response::json(200, wire::write(applied->result));
}

}  // namespace

void register_plan_import_routes(http::Router& router, const std::shared_ptr<WebServerState>& state) {
  // The desktop's fetches (commands::plan_import_steps) with the server's pool and key.
  using namespace commands::plan_import_steps;
  register_awaited_step_route<commands::ImportFetchRange>(router, state, with_server_pool_and_key<&fetch_range>,
                                                        &plan_import_error_response);
  register_awaited_step_route<commands::ImportFetchDay>(router, state, with_server_pool_and_key<&fetch_day>,
                                                      &plan_import_error_response);
  // Its own handler: the shared apply answers its days as texts for the server's worker, which no
  // adapter's follow-up takes, and its record as the session's.
  register_declared_route<commands::ImportApplyPlan>(router, state, apply_plan_route);
}

}  // namespace quorel::web_api
