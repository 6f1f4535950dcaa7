#include "web_api/verify.hpp"

#include "commands/verify.hpp"
#include "log/log.hpp"
#include "plans/recompute.hpp"
#include "reports/records.hpp"
#include "runtime/runtime.hpp"
#include "web_api/responses.hpp"
#include "web_api/shared.hpp"
#include "web_api/state.hpp"
#include "wire/json.hpp"
#include "util/calendar.hpp"
#include "wire/text.hpp"
#include "zuv/activity_days.hpp"
#include "zuv/person_services.hpp"
#include "zuv/verify.hpp"

#include <nlohmann/json.hpp>

#include <set>

namespace quorel::web_api {

namespace {

const std::string& verify_target() {
  static const std::string t = log::target("web_server::api_verify");
  return t;
}

// Every date of a newly stored activity computed again, in ascending order; then plans_updated
// with the screens woken.
runtime::awaitable<void> recompute_verified_days(std::shared_ptr<WebServerState> state,
                                                 std::vector<zuv::Activity> activities) {
  const auto now = (state->clock ? state->clock : runtime::system_clock())->system_now();
  auto recompute = [state, now, activities = std::move(activities)] {
    std::set<std::string> dates;  // ascending
    for (const auto& a : activities) {
      if (auto d = plans::date_of_plan_time(a.activity_time.text())) dates.insert(util::date_text(*d));
    }
    for (const auto& d : dates) {
      if (auto done = plans::recompute_date(*state->pool, d, now); !done) {
        log::error(verify_target(), "verify sonrası recompute başarısız", {{"iso", d}, {"e", done.error()}});
      }
    }
  };
  co_await runtime::spawn_blocking(std::move(recompute));
  notify_services_changed(*state);
}

// The desktop's run (commands::run_zuv_verification) with the web's outlets: the events on the
// hub, the audit record as the session's, the stored rows' days computed here.
boost::asio::awaitable<http::Response> verify_route(std::shared_ptr<WebServerState> state, WebSession session,
                                                    http::Request req) {
  auto body = http::read_json_body<reports::VerifyZuvDataBody>(req);
  if (!body) co_return std::move(body.error());
  const auto days = zuv::clamp_verify_days(body->days);
  auto client = state->api_client->get();
  if (!client || !*client) {
    log_api_error("api iç hata: ", "client_unavailable");
    co_return http::internal_error();
  }
  commands::VerifyOutlets outlets;
  outlets.emit = [state](core::AppEvent event) { emit_web_event(*state, std::move(event)); };
  outlets.audit = [state, session](std::string_view action, nlohmann::json details) {
    record_web_audit(*state, session, action, std::move(details));
  };
  outlets.stored = [state](std::vector<zuv::Activity> activities) {
    return recompute_verified_days(state, std::move(activities));
  };
  auto clock = state->clock ? state->clock : runtime::system_clock();
  auto run = commands::run_zuv_verification(state->pool, *client, days, zuv::default_person_services(),
                                            std::move(clock), std::move(outlets));
  auto report = co_await std::move(run);
  if (!report) {
    log::error(verify_target(), "verify_zuv_data api hatası: " + report.error());
    co_return http::internal_error();
  }
  co_return http::Response::json(200, wire::write(*report));
}

}  // namespace

void register_verify_routes(http::Router& router, const std::shared_ptr<WebServerState>& state) {
  register_async_route_of<commands::VerifyZuvData>(router, state, verify_route);
}

}  // namespace quorel::web_api
