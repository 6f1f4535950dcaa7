#include "web_api/settings.hpp"

#include "commands/credentials.hpp"
#include "accounts/records.hpp"
#include "accounts/settings.hpp"
#include "commands/settings.hpp"
#include "db/queries/credentials.hpp"
#include "platform/power.hpp"
#include "pollers/activity_poller.hpp"
#include "web_api/responses.hpp"
#include "web_api/shared.hpp"
#include "web_api/state.hpp"
#include "wire/define.hpp"
#include "wire/json.hpp"
#include "zuv/records.hpp"

#include <nlohmann/json.hpp>

namespace quorel::web_api {

namespace {

// The saved configuration, and its audit record for the declaration's follow-up; a failure changed
// nothing.
ChangedResponse settings_saved(std::string action, nlohmann::json audit_data,
                               std::expected<accounts::TenantConfig, std::string> saved) {
  if (!saved) return std::unexpected(json_or_internal_error(std::move(saved)));
  return commands::Changed<http::Response>{json_or_internal_error(std::move(saved)), {},
                                           commands::AuditNote{std::move(action), std::move(audit_data)}};
}

ChangedResponse planning_config_route(const WebServerState& state, const WebSession&,
                                      accounts::SetPlanningConfigBody body) {
  return settings_saved("settings.planning_config_update", accounts::planning_config_audit_data(body),
                        accounts::set_planning_config(*state.pool, body));
}

ChangedResponse attendance_correction_route(const WebServerState& state, const WebSession&,
                                            accounts::SetAttendanceCorrectionBody body) {
  return settings_saved("settings.attendance_correction_update", accounts::attendance_correction_audit_data(body),
                        accounts::set_attendance_correction(*state.pool, body));
}

http::Response tenant_config_route(const WebServerState& state, const WebSession&, const http::Request&) {
  auto config = accounts::load_app_settings(*state.pool);
  if (!config) return json_or_internal_error<accounts::TenantConfig>(std::unexpected(config.error().to_string()));
  return json_or_internal_error<accounts::TenantConfig>(std::move(*config));
}

http::Response get_keep_awake_route(const WebServerState& state, const WebSession&, const http::Request&) {
  return http::Response::json(200, accounts::load_keep_awake(*state.pool) ? "true" : "false");
}

http::Response set_keep_awake_route(const WebServerState& state, const WebSession& session,
                                    accounts::SetKeepAwakeBody body) {
  auto stored = accounts::store_keep_awake(*state.pool, body.enabled);
  if (stored) stored = platform::apply_keep_awake(body.enabled);
  if (stored) record_web_audit(state, session, "settings.keep_awake_update", nlohmann::json{{"enabled", body.enabled}});
  return ok_or_internal_error(std::move(stored));
}

http::Response get_polling_interval_route(const WebServerState& state, const WebSession&, const http::Request&) {
  return http::Response::json(200, std::to_string(accounts::load_polling_interval(*state.pool)));
}

http::Response set_polling_interval_route(const WebServerState& state, const WebSession& session,
                                          accounts::SetPollingIntervalBody body) {
  auto change = accounts::store_polling_interval(*state.pool, body.seconds);
  if (!change) return ok_or_internal_error(std::unexpected(change.error()));
  if (auto handle = state.poller->get(); handle && *handle) pollers::send_polling_interval(*handle, change->after);
  record_web_audit(state, session, "settings.polling_interval_update", nlohmann::json{{"after", change->after}});
  return ok_or_internal_error({});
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
  auto mode = accounts::set_notification_mode(*state.pool, *asked);
  if (!mode) return json_or_internal_error<accounts::NotificationPrefs>(std::unexpected(mode.error()));
  record_web_audit(state, session, "settings.notification_prefs_update", nlohmann::json{{"mode", *mode}});
  return json_or_internal_error<accounts::NotificationPrefs>(accounts::NotificationPrefs{*mode});
}

http::Response credentials_meta_route(const WebServerState& state, const WebSession&, const http::Request&) {
  auto meta = db::select_zuv_credentials_meta(*state.pool);
  if (!meta) return json_text_or_internal_error(std::unexpected(meta.error()));
  if (!*meta) return http::Response::json(200, "null");
  return http::Response::json(200, wire::write(zuv::StoredCredentialsMeta{(*meta)->first, (*meta)->second}));
}

}  // namespace

void register_settings_routes(http::Router& router, const std::shared_ptr<WebServerState>& state) {
  register_route_of<commands::GetTenantConfig>(router, state, tenant_config_route);
  register_route_of<commands::GetStoredCredentialsMeta>(router, state, credentials_meta_route);
  register_route_of<commands::GetKeepAwake>(router, state, get_keep_awake_route);
  register_declared_route<commands::SetKeepAwake>(router, state, set_keep_awake_route);
  register_route_of<commands::GetPollingInterval>(router, state, get_polling_interval_route);
  register_declared_route<commands::SetPollingInterval>(router, state, set_polling_interval_route);
  register_route_of<commands::GetPlanFilterPrefs>(router, state, get_plan_filter_route);
  register_declared_route<commands::SetPlanFilterPrefs>(router, state, set_plan_filter_route);
  register_route_of<commands::GetNotificationPrefs>(router, state, get_notification_route);
  register_route_of<commands::SetNotificationPrefs>(router, state, set_notification_route);
  register_declared_route<commands::SetPlanningConfig>(router, state, planning_config_route);
  register_declared_route<commands::SetAttendanceCorrection>(router, state, attendance_correction_route);
}

}  // namespace quorel::web_api
