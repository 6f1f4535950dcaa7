#include "web_api/plan_check.hpp"

#include "commands/plan_check.hpp"
#include "core/events.hpp"
#include "plan_check/run.hpp"
#include "plan_check/sources.hpp"
#include "web_api/plan_check_error.hpp"
#include "web_api/shared.hpp"
#include "web_api/state.hpp"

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

boost::asio::awaitable<http::Response> plan_check_run_route(std::shared_ptr<WebServerState> s, WebSession,
                                                           http::Request req) {
  auto body = http::read_json_body<plan_check::CheckBody>(req);
  if (!body) co_return std::move(body.error());
  auto sources = plan_check::provider_sources(s->pool, s->master_key);
  auto sink = plan_check_progress_sink(s, std::move(body->run_id));
  auto report = co_await commands::run_plan_check_guarded(s->pool, std::move(sources), std::move(body->start),
                                                          std::move(body->end), body->checks, s->clock,
                                                          std::move(sink));
  co_return plan_check_error_response(std::move(report));
}

}  // namespace

void register_plan_check_routes(http::Router& router, const std::shared_ptr<WebServerState>& state) {
  register_async_route_of<commands::PlanCheckRun>(router, state, plan_check_run_route);
  register_async_route_of<commands::PlanCompareRun>(router, state, plan_check_run_route);
}

}  // namespace quorel::web_api
