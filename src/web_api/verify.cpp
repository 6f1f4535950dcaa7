#include "web_api/verify.hpp"

#include "commands/verify.hpp"
#include "log/log.hpp"
#include "plans/recompute.hpp"
#include "reports/records.hpp"
#include "runtime/runtime.hpp"
#include "web_api/responses.hpp"
#include "web_api/shared.hpp"
#include "web_api/state.hpp"
#include "web_api/web_form.hpp"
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

constexpr std::string_view kNoClient = "client_unavailable";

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
runtime::awaitable<std::expected<reports::VerifyReport, std::string>> verify_step(
    std::shared_ptr<WebServerState> state, WebSession session, reports::VerifyZuvDataBody body) {
  auto client = state->api_client->get();
  if (!client || !*client) co_return std::unexpected(std::string(kNoClient));
  commands::VerifyOutlets outlets;
  outlets.emit = [state](core::AppEvent event) { emit_web_event(*state, std::move(event)); };
  outlets.audit = [state, session](std::string_view action, nlohmann::json details) {
    record_web_audit(*state, session, action, std::move(details));
  };
  outlets.stored = [state](std::vector<zuv::Activity> activities) {
    return recompute_verified_days(state, std::move(activities));
  };
  auto clock = state->clock ? state->clock : runtime::system_clock();
  auto run = commands::run_zuv_verification(state->pool, *client, body.days, zuv::default_person_services(),
                                            std::move(clock), std::move(outlets));
  co_return co_await std::move(run);
}

// No client yet is the server's internal error; a failed run is logged under the verification.
http::Response verify_refusal(const std::string& error) {
  if (error == kNoClient) return internal_read_error(error);
  log::error(verify_target(), "verify_zuv_data api hatası: " + error);
  return http::internal_error();
}

}  // namespace

void register_verify_routes(http::Router& router, const std::shared_ptr<WebServerState>& state) {
  register_awaited_step_route<commands::VerifyZuvData>(router, state, verify_step, verify_refusal);
}

}  // namespace quorel::web_api
