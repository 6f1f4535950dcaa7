#include "web_api/mobile.hpp"

#include "accounts/records.hpp"
#include "accounts/users.hpp"
#include "commands/mobile.hpp"
#include "db/pool.hpp"
#include "db/queries/settings_rows.hpp"
#include "mobile/records.hpp"
#include "mobile/server_key.hpp"
#include "people/person.hpp"
#include "util/utf8.hpp"
#include "web_api/responses.hpp"
#include "web_api/shared.hpp"
#include "web_api/state.hpp"
#include "wire/json.hpp"

#include <nlohmann/json.hpp>

namespace quorel::web_api {

namespace {

nlohmann::json mobile_scope_json(const std::optional<std::string>& uuid) {
  return uuid ? nlohmann::json(*uuid) : nlohmann::json(nullptr);
}

std::expected<void, std::string> mobile_account_outcome(const accounts::UserResult<void>& r) {
  if (!r) return std::unexpected(accounts::local_user_error_text(r.error()));
  return {};
}

http::Response mobile_user_list_route(const WebServerState& state, const WebSession&, const http::Request&) {
  auto rows = accounts::list_mobile_users(*state.pool);
  using Views = std::vector<mobile::MobileUserView>;
  if (!rows) return json_or_internal_error<Views>(std::unexpected(accounts::local_user_error_text(rows.error())));
  Views out;
  for (auto& r : *rows) {
    out.push_back({r.id, std::move(r.username), std::move(r.display_name), std::move(r.mobile_role),
                   std::move(r.scoped_educator_uuid), r.can_start_early, std::move(r.flow_scope),
                   std::move(r.name_display)});
  }
  return json_or_internal_error<Views>(std::move(out));
}

http::Response mobile_user_create_route(const WebServerState& state, const WebSession& session,
                                        accounts::MobileUserCreateBody body) {
  accounts::MobileUserInput in{body.display_name,         body.username,       body.password,  body.role,
                               body.scoped_educator_uuid, body.can_start_early, body.flow_scope, body.name_display};
  auto id = accounts::create_mobile_user(*state.pool, in);
  if (!id) return json_or_internal_error<std::int64_t>(std::unexpected(accounts::local_user_error_text(id.error())));
  record_web_audit(state, session, "mobile.user_create",
                   nlohmann::ordered_json{{"id", *id},
                                          {"display_name", std::string(util::trim_white_space(body.display_name))},
                                          {"role", body.role},
                                          {"scoped_educator_uuid", mobile_scope_json(body.scoped_educator_uuid)},
                                          {"can_start_early", body.can_start_early},
                                          {"flow_scope", body.flow_scope},
                                          {"name_display", body.name_display}});
  return json_or_internal_error<std::int64_t>(*id);
}

http::Response mobile_user_delete_route(const WebServerState& state, const WebSession& session,
                                        accounts::MobileUserDeleteBody body) {
  auto done = mobile_account_outcome(accounts::delete_mobile_user(*state.pool, body.user_id));
  if (done) record_web_audit(state, session, "mobile.user_delete", nlohmann::json{{"id", body.user_id}});
  return ok_or_internal_error(done);
}

http::Response mobile_user_reset_route(const WebServerState& state, const WebSession& session,
                                       accounts::MobileUserResetPasswordBody body) {
  auto done =
      mobile_account_outcome(accounts::reset_mobile_user_password(*state.pool, body.user_id, body.new_password));
  if (done) record_web_audit(state, session, "mobile.user_reset_password", nlohmann::json{{"id", body.user_id}});
  return ok_or_internal_error(done);
}

http::Response mobile_user_permissions_route(const WebServerState& state, const WebSession& session,
                                             accounts::MobileUserPermissionsBody body) {
  db::MobilePermissions p{body.role, body.scoped_educator_uuid, body.can_start_early, body.flow_scope,
                          body.name_display};
  auto done = mobile_account_outcome(accounts::update_mobile_user_permissions(*state.pool, body.user_id, p));
  if (done) {
    record_web_audit(state, session, "mobile.user_update_permissions",
                     nlohmann::ordered_json{{"id", body.user_id},
                                            {"role", p.role},
                                            {"scoped_educator_uuid", mobile_scope_json(p.scoped_educator_uuid)},
                                            {"can_start_early", p.can_start_early},
                                            {"flow_scope", p.flow_scope},
                                            {"name_display", p.name_display}});
  }
  return ok_or_internal_error(done);
}

http::Response mobile_educators_route(const WebServerState& state, const WebSession&, const http::Request&) {
  auto rows = people::mobile_educator_list(*state.pool);
  if (!rows) return json_text_or_internal_error(std::unexpected(rows.error()));
  mobile::ScopeEducators answer;
  for (auto& r : *rows) answer.educators.push_back({std::move(r.uuid), std::move(r.display_name)});
  return http::Response::json(200, wire::write(answer));
}

http::Response mobile_provisioning_route(const WebServerState& state, const WebSession&, const http::Request&) {
  auto key = mobile::load_mobile_e2e_key(*state.pool, state.master_key);
  using Info = mobile::MobileProvisioningInfo;
  if (!key) return json_or_internal_error<Info>(std::unexpected(key.error()));
  auto link = db::select_mobile_link(*state.pool);
  if (!link) return json_or_internal_error<Info>(std::unexpected(link.error()));
  auto tenant = db::load_tenant(*state.pool);
  if (!tenant) return json_or_internal_error<Info>(std::unexpected(tenant.error()));
  return json_or_internal_error<Info>(mobile::build_mobile_provisioning(*link, key->public_key, *tenant));
}

// The application, when the server runs inside the desktop: the mobile runtime lives there.
std::optional<core::AppHandle> mobile_app_of(const WebServerState& state) { return state.event_hub.app; }

// `mobile_enable` and `mobile_rotate_pin`: the registration, then the route's audit event.
boost::asio::awaitable<http::Response> mobile_registration_route(std::shared_ptr<WebServerState> s,
                                                                 WebSession session, std::string_view audit_action) {
  auto registering = commands::run_mobile_registration(s->pool, s->master_key, mobile_app_of(*s));
  auto info = co_await std::move(registering);
  if (info) record_web_audit(*s, session, audit_action, nlohmann::json::object());
  co_return json_or_internal_error<mobile::MobileProvisioningInfo>(std::move(info));
}

}  // namespace

void register_mobile_routes(http::Router& router, const std::shared_ptr<WebServerState>& state) {
  register_route_of<commands::MobileUserList>(router, state, mobile_user_list_route);
  register_declared_route<commands::MobileUserCreate>(router, state, mobile_user_create_route);
  register_declared_route<commands::MobileUserDelete>(router, state, mobile_user_delete_route);
  register_declared_route<commands::MobileUserResetPassword>(router, state,
                                                                mobile_user_reset_route);
  register_declared_route<commands::MobileUserUpdatePermissions>(router, state,
                                                              mobile_user_permissions_route);
  register_route_of<commands::GetEducatorsForMobileScope>(router, state, mobile_educators_route);
  register_route_of<commands::GetMobileProvisioningInfo>(router, state, mobile_provisioning_route);
  register_async_route_of<commands::MobileEnable>(
      router, state,
      [](std::shared_ptr<WebServerState> s, WebSession session, http::Request) -> boost::asio::awaitable<http::Response> {
        return mobile_registration_route(std::move(s), std::move(session), "mobile.enable");
      });
  register_async_route_of<commands::MobileRotatePin>(
      router, state,
      [](std::shared_ptr<WebServerState> s, WebSession session, http::Request) -> boost::asio::awaitable<http::Response> {
        return mobile_registration_route(std::move(s), std::move(session), "mobile.rotate_pin");
      });
  register_async_route_of<commands::MobileDisable>(
      router, state,
      [](std::shared_ptr<WebServerState> s, WebSession session, http::Request) -> boost::asio::awaitable<http::Response> {
        auto disabling = commands::run_mobile_disable(s->pool, mobile_app_of(*s));
        auto done = co_await std::move(disabling);
        if (done) record_web_audit(*s, session, "mobile.disable", nlohmann::json::object());
        co_return ok_or_internal_error(done);
      });
}

}  // namespace quorel::web_api
