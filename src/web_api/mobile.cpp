#include "web_api/mobile.hpp"

#include "accounts/records.hpp"
#include "commands/mobile.hpp"
#include "mobile/records.hpp"
#include "web_api/responses.hpp"
#include "web_api/state.hpp"
#include "web_api/web_form.hpp"
#include "wire/json.hpp"

#include <nlohmann/json.hpp>

namespace quorel::web_api {

namespace {

// The application, when the server runs inside the desktop: the mobile runtime lives there.
std::optional<core::AppHandle> mobile_app_of(const WebServerState& state) { return state.event_hub.app; }

}  // namespace

void register_mobile_routes(http::Router& router, const std::shared_ptr<WebServerState>& state) {
  // The reads: the desktop's steps, a failure logged before its 500.
  register_pool_step_route<commands::MobileUserList, &commands::mobile_steps::user_list>(router, state);
  register_pool_step_route<commands::GetEducatorsForMobileScope, &commands::mobile_steps::scope_educators>(router,
                                                                                                            state);
  register_pool_step_route_with_master_key<commands::GetMobileProvisioningInfo,
                                           &commands::mobile_steps::provisioning_info>(router, state);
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
