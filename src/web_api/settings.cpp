#include "web_api/settings.hpp"

#include "commands/credentials.hpp"
#include "accounts/records.hpp"
#include "accounts/settings.hpp"
#include "commands/settings.hpp"
#include "db/queries/credentials.hpp"
#include "web_api/responses.hpp"
#include "web_api/state.hpp"
#include "web_api/web_form.hpp"
#include "wire/define.hpp"
#include "wire/json.hpp"
#include "zuv/records.hpp"

#include <nlohmann/json.hpp>

namespace quorel::web_api {

namespace {

http::Response tenant_config_route(const WebServerState& state, const WebSession&, const http::Request&) {
  auto config = accounts::load_app_settings(*state.pool);
  if (!config) return json_or_internal_error<accounts::TenantConfig>(std::unexpected(config.error().to_string()));
  return json_or_internal_error<accounts::TenantConfig>(std::move(*config));
}

http::Response get_keep_awake_route(const WebServerState& state, const WebSession&, const http::Request&) {
  return http::Response::json(200, accounts::load_keep_awake(*state.pool) ? "true" : "false");
}

http::Response get_polling_interval_route(const WebServerState& state, const WebSession&, const http::Request&) {
  return http::Response::json(200, std::to_string(accounts::load_polling_interval(*state.pool)));
}

http::Response get_plan_filter_route(const WebServerState& state, const WebSession&, const http::Request&) {
  return http::Response::json(200, wire::write(accounts::load_plan_filter_prefs(*state.pool)));
}

http::Response set_plan_filter_route(const WebServerState& state, const WebSession&,
                                     accounts::SetPlanFilterPrefsBody body) {
  return ok_or_internal_error(
      accounts::set_plan_filter_prefs(*state.pool, accounts::PlanFilterPrefs{body.only_entry, body.only_planned}));
}

http::Response get_notification_route(const WebServerState& state, const WebSession&, const http::Request&) {
  auto mode = accounts::load_notification_mode(*state.pool);
  if (!mode) return json_or_internal_error<accounts::NotificationPrefs>(std::unexpected(mode.error()));
  return json_or_internal_error<accounts::NotificationPrefs>(accounts::NotificationPrefs{*mode});
}

}  // namespace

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

http::Response credentials_meta_route(const WebServerState& state, const WebSession&, const http::Request&) {
  auto meta = db::select_zuv_credentials_meta(*state.pool);
  if (!meta) return json_text_or_internal_error(std::unexpected(meta.error()));
  if (!*meta) return http::Response::json(200, "null");
  return http::Response::json(200, wire::write(zuv::StoredCredentialsMeta{(*meta)->first, (*meta)->second}));
}

}  // namespace

void register_settings_routes(http::Router& router, const std::shared_ptr<WebServerState>& state) {
  // The changes run the desktop's steps (commands::settings_steps), answered as the declarations'
  // web form gives it.
  using namespace commands::settings_steps;
  const std::string& target = responses_log_target();
  register_route_of<commands::GetTenantConfig>(router, state, tenant_config_route);
  register_route_of<commands::GetStoredCredentialsMeta>(router, state, credentials_meta_route);
  register_route_of<commands::GetKeepAwake>(router, state, get_keep_awake_route);
  register_web_form_route<commands::SetKeepAwake, &set_keep_awake>(router, state, target);
  register_route_of<commands::GetPollingInterval>(router, state, get_polling_interval_route);
  register_web_form_route_through<commands::SetPollingInterval>(
      router, state,
      [](const WebServerState& s, const accounts::SetPollingIntervalBody& body) {
        return set_polling_interval(*s.pool, *s.poller, body);
      },
      target);
  register_route_of<commands::GetPlanFilterPrefs>(router, state, get_plan_filter_route);
  register_declared_route<commands::SetPlanFilterPrefs>(router, state, set_plan_filter_route);
  register_route_of<commands::GetNotificationPrefs>(router, state, get_notification_route);
  register_route_of<commands::SetNotificationPrefs>(router, state, set_notification_route);
  register_web_form_route<commands::SetPlanningConfig, &set_planning_config>(router, state, target);
  register_web_form_route<commands::SetAttendanceCorrection, &set_attendance_correction>(router, state, target);
}

}  // namespace quorel::web_api
