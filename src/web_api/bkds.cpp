#include "web_api/bkds.hpp"

#include "bkds/compare.hpp"
#include "bkds/export.hpp"
#include "bkds/individuals.hpp"
#include "commands/bkds.hpp"
#include "runtime/runtime.hpp"
#include "zuv/individuals_sync.hpp"
#include "log/log.hpp"
#include "reports/records.hpp"
#include "web_api/responses.hpp"
#include "web_api/shared.hpp"
#include "web_api/state.hpp"
#include "web_api/web_form.hpp"
#include "util/calendar.hpp"
#include "wire/text.hpp"

#include <nlohmann/json.hpp>

namespace quorel::web_api {

namespace {

const std::string& bkds_route_target() {
  static const std::string t = log::target("web_server::api_bkds");
  return t;
}

util::TimePoint bkds_route_now(const WebServerState& state) {
  auto now = (state.clock ? state.clock : runtime::system_clock())->system_now();
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(now);
}

http::Response store_session_refusal(const std::string& error) {
  return web_form_refusal(commands::BkdsStoreSession::web, responses_log_target(), error);
}

void session_stored(const WebServerState& s) { emit_web_event(s, core::event::ExternalSessionChanged{"bkds"}); }

http::Response comparison_refusal(const commands::bkds_steps::ComparisonRefusal& refusal) {
  using Kind = commands::bkds_steps::ComparisonRefusal::Kind;
  switch (refusal.kind) {
    case Kind::token_unreadable:
      log::error(bkds_route_target(), "bkds token okunamadı: " + refusal.text);
      return http::internal_error();
    case Kind::invalid_dates: return http::error_json(400, "invalid_dates");
    case Kind::needs_login: return http::error_json(409, "needs_login");
    case Kind::failed: break;
  }
  return http::error_json(502, refusal.text);
}

// The desktop's steps (commands::bkds_steps) with the server's session store and events; never a
// sign-in window.
std::expected<commands::Changed<bkds::BkdsCompareReport>, commands::bkds_steps::ComparisonRefusal> comparison_step(
    const WebServerState& s, const reports::RunComparisonBody& body) {
  bkds::RunOptions options;
  options.api_base = bkds::bkds_api_url();
  options.now = bkds_route_now(s);
  options.store_token = [&s](const std::string& t) {
    if (auto r = bkds::store_bkds_refresh_token(*s.pool, s.master_key, t, bkds_route_now(s)); !r)
      log::warn(bkds_route_target(), "bkds token saklanamadı: " + r.error());
  };
  auto progress = [&s](nlohmann::json v) { emit_bkds_compare_progress(s, std::move(v)); };
  auto report = commands::bkds_steps::run_comparison(*s.pool, s.master_key, body, options, progress);
  if (!report) return std::unexpected(std::move(report.error()));
  return commands::Changed<bkds::BkdsCompareReport>{std::move(*report), {},
                                                    commands::bkds_steps::comparison_audit(body)};
}

http::Response export_report_failure(const std::string& error) {
  log::error(bkds_route_target(), "bkds_export_report: " + error);
  return http::internal_error();
}

boost::asio::awaitable<http::Response> fetch_individuals_route(std::shared_ptr<WebServerState> sp, WebSession session,
                                                              http::Request) {
  const WebServerState& s = *sp;
  auto client = s.api_client->get();
  if (!client || !*client) co_return http::error_json(503, "client_unavailable");
  // Jobs are named before they are awaited: a temporary lambda inside co_await is destroyed twice
  // by the compiler we build with.
  auto load_job = [sp] { return bkds::load_bkds_refresh_token(*sp->pool, sp->master_key); };
  auto token = co_await runtime::spawn_blocking(std::move(load_job));
  if (!token) {
    log::error(bkds_route_target(), "bkds token okunamadı: " + token.error());
    co_return http::internal_error();
  }
  auto now = bkds_route_now(s);
  auto today = util::local_date(now);
  auto range_job = [sp, today] { return bkds::bkds_individuals_range_start(*sp->pool, today); };
  auto first = co_await runtime::spawn_blocking(std::move(range_job));
  if (!first) {
    log::error(bkds_route_target(), "bkds bireyler aralığı hesaplanamadı: " + first.error());
    co_return http::internal_error();
  }
  emit_bkds_individuals_progress(s, nlohmann::json{{"phase", "zuv_list"}});
  auto listing = commands::bkds_steps::zuv_person_uuids(**client);
  auto zuv_uuids = co_await std::move(listing);
  if (!zuv_uuids) co_return http::error_json(502, zuv_uuids.error());
  // Never interactive: the web user sits at another machine than any window this copy could open.
  auto check = commands::bkds_steps::individuals_check(std::move(*token), std::move(*zuv_uuids), *first, today,
                                                       false, [sp] { return bkds_route_now(*sp); });
  auto job = [sp, check = std::move(check)]() mutable {
    auto progress = [sp](nlohmann::json v) { emit_bkds_individuals_progress(*sp, std::move(v)); };
    return bkds::check_bkds_individuals(*sp->pool, sp->master_key, std::move(check), progress);
  };
  auto outcome = co_await runtime::spawn_blocking(std::move(job));
  if (!outcome) {
    if (std::holds_alternative<bkds::NeedsLogin>(outcome.error())) co_return http::error_json(409, "needs_login");
    co_return http::error_json(502, std::get<std::string>(outcome.error()));
  }
  const auto& report = *outcome;
  if (report.resolved_count > 0)
    emit_web_event(s, core::event::IndividualsSynced{static_cast<std::uint64_t>(report.resolved_count)});
  commands::Changed<http::Response> changed{http::Response::json(200, wire::write(report)), {},
                                            commands::bkds_steps::individuals_audit(report)};
  run_web_follow_up(s, session, commands::follow_up_of<commands::BkdsFetchIndividuals>(), changed);
  co_return std::move(changed.value);
}

}  // namespace

void register_bkds_routes(http::Router& router, const std::shared_ptr<WebServerState>& state) {
  register_audited_web_form_route_through<commands::BkdsStoreSession>(
      router, state,
      [](const WebServerState& s, const reports::BkdsStoreSessionBody& body) {
        return commands::bkds_steps::store_session(*s.pool, s.master_key, body, web_clock_now(s));
      },
      store_session_refusal, session_stored);
  register_pool_step_route<commands::GetBkdsSessionStatus, &bkds::bkds_session_status>(router, state);
  register_pool_step_route<commands::BkdsClearSession, &bkds::clear_bkds_session>(router, state);
  register_web_form_route_through<commands::BkdsRunComparison>(router, state, &comparison_step, &comparison_refusal);
  // Its own handler: it reads the stored session before the range and the Zuv list, the desktop
  // after them, and never opens a sign-in window.
  register_async_route_of<commands::BkdsFetchIndividuals>(router, state, fetch_individuals_route);
  register_workbook_route<commands::BkdsExportReport, bkds::ExportBody>(
      router, state, bkds::kDiffFileName,
      [](const WebServerState&, const bkds::ExportBody& b) { return bkds::build_bkds_diff_xlsx(b.report); },
      export_report_failure);
}

}  // namespace quorel::web_api
