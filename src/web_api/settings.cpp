#include "web_api/settings.hpp"

#include "commands/credentials.hpp"
#include "accounts/records.hpp"
#include "accounts/settings.hpp"
#include "commands/settings.hpp"
#include "util/parsers.hpp"
#include "web_api/responses.hpp"
#include "web_api/state.hpp"
#include "web_api/web_form.hpp"
#include "wire/define.hpp"
#include "wire/json.hpp"
#include "zuv/records.hpp"

#include <nlohmann/json.hpp>

namespace quorel::web_api {

// The route's body is the preferences record itself. The desktop command's form, the record as
// `prefs`, is taken as well: the UI sent it that way, through the LAN build and through a client
// copy's forwarding, and every save from there was refused. (Outside the unnamed namespace: the
// record's writer, which this route does not use, would be an unused function there.)
struct SetNotificationPrefsBody {
  std::optional<std::string> mode;
  std::optional<accounts::NotificationPrefs> prefs;
};
QUOREL_WIRE_RECORD(SetNotificationPrefsBody);
QUOREL_WIRE_DEFINE(SetNotificationPrefsBody, "NotificationPrefs", wire::field<&SetNotificationPrefsBody::mode>("mode"),
                   wire::field<&SetNotificationPrefsBody::prefs>("prefs"))

namespace {

http::Response set_notification_route(const WebServerState& state, const WebSession& session, const http::Request& req) {
  auto body = http::read_json_body<SetNotificationPrefsBody>(req);
  if (!body) return std::move(body.error());
  std::optional<std::string> asked = body->prefs ? std::optional(body->prefs->mode) : body->mode;
  if (!asked) {
    // Neither form: the record's own refusal ("missing field `mode`").
    auto plain = http::read_json_body<accounts::NotificationPrefs>(req);
    if (!plain) return std::move(plain.error());
    asked = plain->mode;
  }
  using Command = commands::SetNotificationPrefs;
  auto done = commands::settings_steps::set_notification_prefs(
      *state.pool, accounts::SetNotificationPrefsArgs{accounts::NotificationPrefs{std::move(*asked)}});
  if (!done) return web_form_refusal(Command::web, responses_log_target(), done.error());
  return web_form_answer_after_follow_up<Command>(state, session, std::move(*done));
}

}  // namespace

void register_settings_routes(http::Router& router, const std::shared_ptr<WebServerState>& state) {
  // The reads and changes run the desktop's steps (commands::settings_steps), answered as the
  // declarations' web form gives it.
  using namespace commands::settings_steps;
  const std::string& target = responses_log_target();
  register_pool_step_route<commands::GetTenantConfig, &tenant_config>(router, state);
  register_pool_step_route<commands::GetStoredCredentialsMeta, &commands::stored_credentials_meta>(router, state);
  register_pool_step_route<commands::GetKeepAwake, &accounts::load_keep_awake>(router, state);
  register_web_form_route<commands::SetKeepAwake, &set_keep_awake>(router, state, target);
  register_pool_step_route<commands::GetPollingInterval, &accounts::load_polling_interval>(router, state);
  register_web_form_route_through<commands::SetPollingInterval>(
      router, state,
      [](const WebServerState& s, const accounts::SetPollingIntervalBody& body) {
        return set_polling_interval(*s.pool, *s.poller, body);
      },
      target);
  register_pool_step_route<commands::GetPlanFilterPrefs, &accounts::load_plan_filter_prefs>(router, state);
  register_pool_step_route<commands::SetPlanFilterPrefs, &set_plan_filter_prefs>(router, state, &internal_write_error);
  register_pool_step_route<commands::GetNotificationPrefs, &notification_prefs>(router, state);
  // Its own handler: either of two body forms; a body with neither is refused in the preferences
  // record's own words.
  register_route_of<commands::SetNotificationPrefs>(router, state, set_notification_route);
  // A working hour that is no clock time is the caller's to correct: 400 with the reader's reason,
  // nothing logged; the window's other checks keep the declaration's answer.
  register_web_form_route<commands::SetPlanningConfig, &set_planning_config>(
      router, state, [&target](const std::string& error) {
        if (error.starts_with(util::kHhmmRefusal)) return http::error_json(400, error);
        return web_form_refusal(commands::SetPlanningConfig::web, target, error);
      });
  register_web_form_route<commands::SetAttendanceCorrection, &set_attendance_correction>(router, state, target);
}

}  // namespace quorel::web_api
