#include "web_api/users.hpp"

#include "commands/users.hpp"
#include "accounts/records.hpp"
#include "accounts/users.hpp"
#include "log/log.hpp"
#include "util/utf8.hpp"
#include "web_api/responses.hpp"
#include "web_api/shared.hpp"
#include "web_api/state.hpp"
#include "wire/json.hpp"

#include <nlohmann/json.hpp>

namespace quorel::web_api {

namespace {

std::string user_text(const accounts::LocalUserError& e) { return accounts::local_user_error_text(e); }

nlohmann::json user_text_or_null(const std::optional<std::string>& v) { return v ? nlohmann::json(*v) : nlohmann::json(); }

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

http::Response user_create_route(const WebServerState& state, const WebSession& session, accounts::CreateUserBody body) {
  auto id = accounts::create_desktop_user(*state.pool, body.display_name, body.password);
  if (!id) return user_error_response(user_text(id.error()));
  record_web_audit(state, session, "user.create",
                   nlohmann::json{{"id", *id}, {"display_name", std::string(util::trim_white_space(body.display_name))}});
  return http::Response::json(200, nlohmann::json{{"id", *id}}.dump());
}

http::Response user_delete_route(const WebServerState& state, const WebSession& session, accounts::DeleteUserBody body) {
  if (body.user_id == session.user_id) return user_error_response("cannot_delete_self");
  auto name = accounts::delete_local_user(*state.pool, body.user_id);
  if (!name) return user_error_response(user_text(name.error()));
  record_web_audit(state, session, "user.delete", nlohmann::json{{"id", body.user_id}, {"display_name", user_text_or_null(*name)}});
  return ok_or_internal_error({});
}

http::Response user_change_route(const WebServerState& state, const WebSession& session, const http::Request& req) {
  auto body = http::read_json_body<accounts::ChangePasswordBody>(req);
  if (!body) return std::move(body.error());
  // The browser that changes its password stays signed in; every other session of the account ends.
  std::optional<std::string> keep;
  if (auto token = session_cookie_value(request_cookie_text(req))) keep = sha256_hex(*token);
  auto changed = accounts::change_own_password(*state.pool, session.user_id, body->old_password, body->new_password, keep);
  if (!changed) return user_error_response(user_text(changed.error()));
  if (!*changed) return user_error_response("wrong_old_password");
  record_web_audit(state, session, "user.password_change_self", nlohmann::json{{"id", session.user_id}});
  return ok_or_internal_error({});
}

http::Response user_reset_route(const WebServerState& state, const WebSession& session, accounts::ResetPasswordBody body) {
  auto username = accounts::admin_reset_password(*state.pool, body.user_id, body.new_password);
  if (!username) return user_error_response(user_text(username.error()));
  record_web_audit(state, session, "user.password_reset_admin",
                   nlohmann::json{{"target_id", body.user_id}, {"target_username", user_text_or_null(*username)}});
  return ok_or_internal_error({});
}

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
  register_declared_route<commands::LocalUserCreate>(router, state, user_create_route);
  register_declared_route<commands::LocalUserDelete>(router, state, user_delete_route);
  register_route_of<commands::LocalUserChangeOwnPassword>(router, state, user_change_route);
  register_declared_route<commands::LocalUserAdminResetPassword>(router, state, user_reset_route);
}

}  // namespace quorel::web_api
