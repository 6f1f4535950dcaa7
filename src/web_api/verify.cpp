#include "web_api/verify.hpp"

#include "commands/verify.hpp"
#include "log/log.hpp"
#include "plans/recompute.hpp"
#include "reports/records.hpp"
#include "runtime/runtime.hpp"
#include "web_api/responses.hpp"
#include "web_api/shared.hpp"
#include "web_api/state.hpp"
#include "wire/text.hpp"
#include "zuv/activity_days.hpp"
#include "zuv/verify.hpp"

#include <nlohmann/json.hpp>

#include <set>

namespace quorel::web_api {

namespace {

const std::string& verify_target() {
  static const std::string t = log::target("web_server::api_verify");
  return t;
}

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
  auto clock = state->clock ? state->clock : runtime::system_clock();
  // The verification keeps references to these for its whole run: both live in this frame.
  const auto services = zuv::default_person_services();
  const std::shared_ptr<zuv::ApiClient> held = *client;
  auto run = zuv::verify_zuv_activities(state->pool, *held, days, services, clock);
  auto outcome = co_await std::move(run);
  if (!outcome) {
    log::error(verify_target(), "verify_zuv_data api hatası: " + outcome.error());
    co_return http::internal_error();
  }
  if (!outcome->missing_activities.empty()) {
    const auto now = clock->system_now();
    auto recompute = [state, now, activities = outcome->missing_activities] {
      std::set<std::string> dates;  // ascending
      for (const auto& a : activities) {
        if (auto d = plans::date_of_plan_time(a.activity_time.text())) dates.insert(wire::date_text(*d));
      }
      for (const auto& d : dates) {
        if (auto done = plans::recompute_date(*state->pool, d, now); !done) {
          log::error(verify_target(), "verify sonrası recompute başarısız", {{"iso", d}, {"e", done.error()}});
        }
      }
    };
    co_await runtime::spawn_blocking(std::move(recompute));
    notify_services_changed(*state);
    if (outcome->people_written > 0) emit_web_event(*state, core::event::IndividualsSynced{outcome->people_written});
    const std::chrono::year_month_day today(std::chrono::floor<std::chrono::days>(now + std::chrono::hours(3)));
    auto of_today = zuv::collect_activities_on_day(outcome->missing_activities, zuv::kLocalOffsetSeconds, today);
    if (!of_today.empty()) emit_web_event(*state, core::event::ActivityNew{std::move(of_today)});
  }
  record_web_audit(*state, session, "zuv.verify",
                   nlohmann::json{{"days", outcome->days},
                                  {"scanned", outcome->scanned},
                                  {"missing", outcome->missing},
                                  {"inserted", outcome->inserted}});
  nlohmann::ordered_json answer;
  answer["days"] = outcome->days;
  answer["scanned"] = outcome->scanned;
  answer["missing"] = outcome->missing;
  answer["inserted"] = outcome->inserted;
  answer["pages"] = outcome->pages;
  co_return http::Response::json(200, answer.dump());
}

}  // namespace

void register_verify_routes(http::Router& router, const std::shared_ptr<WebServerState>& state) {
  register_async_route_of<commands::VerifyZuvData>(router, state, verify_route);
}

}  // namespace quorel::web_api
