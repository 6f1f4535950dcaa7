#include "web_api/mobile.hpp"

#include "accounts/records.hpp"
#include "accounts/users.hpp"
#include "commands/mobile.hpp"
#include "db/pool.hpp"
#include "db/queries/settings_rows.hpp"
#include "mobile/records.hpp"
#include "mobile/server_key.hpp"
#include "people/person.hpp"
#include "web_api/responses.hpp"
#include "web_api/state.hpp"
#include "web_api/web_form.hpp"
#include "wire/json.hpp"

#include <nlohmann/json.hpp>

namespace quorel::web_api {

namespace {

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

}  // namespace

void register_mobile_routes(http::Router& router, const std::shared_ptr<WebServerState>& state) {
  register_route_of<commands::MobileUserList>(router, state, mobile_user_list_route);
  register_route_of<commands::GetEducatorsForMobileScope>(router, state, mobile_educators_route);
  register_route_of<commands::GetMobileProvisioningInfo>(router, state, mobile_provisioning_route);
  // The desktop's steps (commands::mobile_steps), the answers and the failures' wording in the
  // declarations' web form.
  const std::string& target = responses_log_target();
  register_web_form_route<commands::MobileUserCreate, &commands::mobile_steps::user_create>(router, state, target);
  register_web_form_route<commands::MobileUserDelete, &commands::mobile_steps::user_delete>(router, state, target);
  register_web_form_route<commands::MobileUserResetPassword, &commands::mobile_steps::user_reset_password>(
      router, state, target);
  register_web_form_route<commands::MobileUserUpdatePermissions, &commands::mobile_steps::user_update_permissions>(
      router, state, target);
  register_async_web_form_route<commands::MobileEnable>(
      router, state,
      [](const std::shared_ptr<WebServerState>& s) {
        return commands::mobile_steps::enable(s->pool, s->master_key, mobile_app_of(*s));
      },
      target);
  register_async_web_form_route<commands::MobileRotatePin>(
      router, state,
      [](const std::shared_ptr<WebServerState>& s) {
        return commands::mobile_steps::rotate_pin(s->pool, s->master_key, mobile_app_of(*s));
      },
      target);
  register_async_web_form_route<commands::MobileDisable>(
      router, state,
      [](const std::shared_ptr<WebServerState>& s) { return commands::mobile_steps::disable(s->pool, mobile_app_of(*s)); },
      target);
}

}  // namespace quorel::web_api
