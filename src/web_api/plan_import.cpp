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
#include "wire/json.hpp"
#include "wire/text.hpp"

namespace quorel::web_api {

namespace {

http::Response import_failure(const plan_import::PlanImportError& e) {
  return http::Response::json(400, plan_import::plan_import_error_json(e));
}

std::expected<plan_import::Date, http::Response> import_date(const util::GivenDate& date, std::string_view prefix) {
  auto d = date.get();
  if (!d) return std::unexpected(import_failure(plan_import::PlanImportError::internal(std::string(prefix) + d.error())));
  return *d;
}

boost::asio::awaitable<std::expected<plan_import::ProviderAccess, plan_import::PlanImportError>> import_access_of(
    const std::shared_ptr<WebServerState>& s, std::string provider) {
  auto job = [s, provider = std::move(provider)] {
    return plan_import::load_provider_access(s->master_key, *s->pool, provider);
  };
  co_return co_await runtime::spawn_blocking(std::move(job));
}

boost::asio::awaitable<http::Response> fetch_range_route(std::shared_ptr<WebServerState> s, WebSession,
                                                        http::Request req) {
  auto body = http::read_json_body<plan_import::FetchRangeBody>(req);
  if (!body) co_return std::move(body.error());
  auto start = import_date(body->start, "bad start: ");
  if (!start) co_return std::move(start.error());
  auto end = import_date(body->end, "bad end: ");
  if (!end) co_return std::move(end.error());
  auto access = co_await import_access_of(s, body->provider);
  if (!access) co_return import_failure(access.error());
  auto result = co_await plan_import::fetch_provider_range(std::move(body->provider), s->pool, s->master_key,
                                                           std::move(*access), *start, *end);
  if (!result) co_return import_failure(result.error());
  co_return http::Response::json(200, wire::write(*result));
}

boost::asio::awaitable<http::Response> fetch_day_route(std::shared_ptr<WebServerState> s, WebSession,
                                                      http::Request req) {
  auto body = http::read_json_body<plan_import::FetchDayBody>(req);
  if (!body) co_return std::move(body.error());
  auto date = import_date(body->date, "bad date: ");
  if (!date) co_return std::move(date.error());
  auto access = co_await import_access_of(s, body->provider);
  if (!access) co_return import_failure(access.error());
  auto result = co_await plan_import::fetch_provider_day(std::move(body->provider), s->pool, s->master_key,
                                                         std::move(*access), *date);
  if (!result) co_return import_failure(result.error());
  co_return http::Response::json(200, wire::write(*result));
}

http::Response apply_plan_route(const WebServerState& s, const WebSession& session, plan_import::ApplyPlanBody body) {
  plan_import::ImportApplyRequest r{std::move(body.provider),  std::move(body.external_plan_id),
                                    std::move(body.start_at),  std::move(body.end_at),
                                    std::move(body.educator_zuv_uuid), std::move(body.student_zuv_uuids),
                                    body.dedup,                body.force_update,
                                    body.lesson_kind_id};
  auto applied = plan_import::apply_imported_plan(*s.pool, r);
  if (!applied) return import_failure(applied.error());
  if (auto follow = plan_import::applied_follow_up(*applied, r)) {
    for (const auto& start : follow->queued_starts) plans::recompute_day_of_timestamp(*s.auto_compute, start);
    record_web_audit(s, session, "plan.import", std::move(follow->audit));
  }
  return http::Response::json(200, wire::write(applied->result));
}

}  // namespace

void register_plan_import_routes(http::Router& router, const std::shared_ptr<WebServerState>& state) {
  register_async_route_of<commands::ImportFetchRange>(router, state, fetch_range_route);
  register_async_route_of<commands::ImportFetchDay>(router, state, fetch_day_route);
  register_declared_route<commands::ImportApplyPlan>(router, state, apply_plan_route);
}

}  // namespace quorel::web_api
