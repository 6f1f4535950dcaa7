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

std::string user_text(const accounts::LocalUserError& e) { return accounts::local_user_error_text(e); }

http::Response user_list_route(const WebServerState& state, const WebSession&, const http::Request&) {
  auto users = accounts::list_users(*state.pool);
  if (!users) return json_or_internal_error<std::vector<accounts::LocalUser>>(std::unexpected(user_text(users.error())));
  std::vector<accounts::LocalUser> out;
  for (auto& u : *users) {
    out.push_back({u.id, std::move(u.username), std::move(u.display_name), std::move(u.created_at),
                   std::move(u.account_type), std::move(u.mobile_role), std::move(u.scoped_educator_uuid),
                   u.can_start_early, std::move(u.flow_scope), std::move(u.name_display)});
  }
  return json_or_internal_error<std::vector<accounts::LocalUser>>(std::move(out));
}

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
  register_route_of<commands::LocalUserList>(router, state, user_list_route);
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
