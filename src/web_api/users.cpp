#include "web_api/users.hpp"

#include "commands/users.hpp"
#include "accounts/records.hpp"
#include "accounts/users.hpp"
#include "log/log.hpp"
#include "util/utf8.hpp"
#include "web_api/responses.hpp"
#include "web_api/shared.hpp"
#include "web_api/state.hpp"
#include "web_api/web_form.hpp"
#include "wire/json.hpp"

#include <nlohmann/json.hpp>

namespace quorel::web_api {

namespace {

std::string users_list_text(const std::vector<accounts::LocalUser>& users) { return wire::write(users); }

// The web session's user acts; the browser that changes its password stays signed in.
commands::AccountActor session_actor(const WebSession& session, const http::Request& req) {
  commands::AccountActor actor{session.user_id, std::nullopt};
  if (auto token = session_cookie_value(request_cookie_text(req))) actor.kept_session_hash = sha256_hex(*token);
  return actor;
}

http::Response user_refusal(const std::string& error) { return user_error_response(error); }

}  // namespace

http::Response user_error_response(std::string_view error) {
  for (std::string_view c : {"username_taken", "user_not_found", "invalid_username", "cannot_delete_self",
                             "wrong_old_password", "last_user_protected", "empty_password"})
    if (error == c) return http::error_json(409, c);
  static const std::string target = log::target("web_server::api_users");
  log::error(target, "user api iç hata: " + std::string(error));
  return http::internal_error();
}

void register_user_routes(http::Router& router, const std::shared_ptr<WebServerState>& state) {
  register_shaped_pool_step_route<commands::LocalUserList, &commands::user_steps::list>(router, state, users_list_text,
                                                                                       internal_read_error);
  // The desktop's steps (commands::user_steps) as the session's user, the answers in the
  // declarations' web form.
  register_acting_web_form_route<commands::LocalUserCreate, &commands::user_steps::create>(router, state, session_actor,
                                                                                          user_refusal);
  register_acting_web_form_route<commands::LocalUserDelete, &commands::user_steps::remove>(router, state, session_actor,
                                                                                          user_refusal);
  register_acting_web_form_route<commands::LocalUserChangeOwnPassword, &commands::user_steps::change_own_password>(
      router, state, session_actor, user_refusal);
  register_acting_web_form_route<commands::LocalUserAdminResetPassword, &commands::user_steps::admin_reset_password>(
      router, state, session_actor, user_refusal);
}

}  // namespace quorel::web_api
