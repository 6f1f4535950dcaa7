#include "web_api/auth.hpp"

#include "accounts/users.hpp"
#include "db/pool.hpp"
#include "db/queries/users.hpp"
#include "log/log.hpp"
#include "util/utf8.hpp"
#include "web_api/responses.hpp"
#include "web_api/sessions.hpp"
#include "web_api/state.hpp"
#include "wire/define.hpp"

#include <nlohmann/json.hpp>

#include <charconv>

namespace quorel::web_api {

QUOREL_WIRE_DEFINE(LoginBody, "LoginBody", wire::field<&LoginBody::username>("username"),
                   wire::field<&LoginBody::password>("password"),
                   wire::field<&LoginBody::remember>("remember", wire::kDefault))

namespace {
const std::string& auth_target() {
  static const std::string t = log::target("web_server::auth");
  return t;
}

std::string dump(const nlohmann::ordered_json& j) {
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

std::string session_set_cookie(std::string_view token, std::int64_t days) {
  return fmt::format("{}={}; HttpOnly; SameSite=Strict; Path=/; Max-Age={}", kSessionCookie, token, days * 86400);
}

std::string session_clear_cookie() {
  return fmt::format("{}=; HttpOnly; SameSite=Strict; Path=/; Max-Age=0", kSessionCookie);
}

http::Response web_session_info(const WebServerState& state, const http::Request& req) {
  return session_info_answer(require_web_session(state, req));
}

namespace {
// Whether the JSON library writes the text between its quotes as it is: UTF-8 without a control
// byte, a quote or a backslash (it escapes those and replaces broken UTF-8).
bool written_as_is(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == '"' || c == '\\') return false;
  }
  return util::is_valid_utf8(text);
}
}  // namespace

http::Response session_info_answer(const std::expected<WebSession, http::Response>& session) {
  if (!session) return http::Response::json(200, R"({"authenticated":false})");
  // Every page asks this first: written here, the same bytes the JSON library's document would
  // give, for a name it writes as it is (the others go through it below).
  if (!session->display_name || written_as_is(*session->display_name)) {
    std::string body;
    body.reserve(64 + (session->display_name ? session->display_name->size() : 0));
    body += R"({"authenticated":true,"user_id":)";
    char digits[24];
    body.append(digits, std::to_chars(digits, digits + sizeof digits, session->user_id).ptr);
    body += R"(,"username":)";
    if (session->display_name) {
      body += '"';
      body += *session->display_name;
      body += '"';
    } else {
      body += "null";
    }
    body += '}';
    return http::Response::json(200, std::move(body));
  }
  nlohmann::ordered_json body;
  body["authenticated"] = true;
  body["user_id"] = session->user_id;
  body["username"] = session->display_name ? nlohmann::ordered_json(*session->display_name)
                                           : nlohmann::ordered_json(nullptr);
  return http::Response::json(200, dump(body));
}

http::Response web_login(const WebServerState& state, const http::Request& req) {
  auto body = http::read_json_body<LoginBody>(req);
  if (!body) return std::move(body.error());
  const AccountService& accounts = state.accounts;
  if (!accounts.connected()) {
    log::error(auth_target(), "sign-in refused: the local accounts service is not connected");
    return http::error_json(500, "db_error");
  }

  // Reserved before the password is looked at, so parallel tries of one name cannot all pass
  // the check before the first failure is counted.
  auto attempt = state.login_limiter.begin(accounts.normalize_username(body->username));
  if (!attempt) return http::error_json(429, "rate_limited");

  auto account = accounts.find_user_by_username(*state.pool, body->username);
  if (!account) return http::error_json(500, "db_error");
  if (!*account || (*account)->account_type != "desktop") {
    // The same hashing work as a wrong password, so the time of the answer does not tell which
    // names have an account.
    (void)accounts.verify_password(body->password, quorel::accounts::unknown_account_hash());
    attempt->failed();
    return http::error_json(401, "invalid_credentials");
  }
  const LoginAccount& user = **account;

  auto matches = accounts.verify_password(body->password, user.password_hash);
  if (!matches) {
    log::error(auth_target(), fmt::format("kullanıcı {} parola hash'i bozuk: {}", user.id, matches.error()));
    return http::error_json(500, "db_error");
  }
  if (!*matches) {
    attempt->failed();
    return http::error_json(401, "invalid_credentials");
  }
  attempt->succeeded();
  if (accounts.after_sign_in) accounts.after_sign_in(*state.pool, user, body->password);

  const std::string token = new_session_token();
  const std::int64_t days = body->remember ? 30 : 1;
  std::optional<std::string> user_agent;
  if (auto ua = req.header("user-agent"); ua && http::is_visible_ascii(*ua)) user_agent = std::string(*ua);

  const std::string hash = sha256_hex(token);
  const util::UtcStamp expires_at = session_expiry_text(days);
  const std::uint64_t revocations = quorel::accounts::session_revocations();
  {
    auto conn = state.pool->acquire();
    if (!conn) return http::error_json(500, "db_error");
    if (auto stored = insert_web_session(**conn, hash, user.id, user_agent, expires_at); !stored) {
      return http::error_json(500, "db_error");
    }
  }
  remember_new_web_session(state, hash, user.id, user.display_name, expires_at, revocations);

  nlohmann::ordered_json answer;
  answer["user_id"] = user.id;
  answer["username"] = user.display_name;
  http::Response r = http::Response::json(200, dump(answer));
  r.set_header("set-cookie", session_set_cookie(token, days));
  return r;
}

http::Response web_logout(const WebServerState& state, const http::Request& req) {
  if (auto token = session_cookie_value(request_cookie_text(req))) end_web_session(state, sha256_hex(*token));
  http::Response r = http::Response::json(200, std::string(kDoneBody));
  r.set_header("set-cookie", session_clear_cookie());
  return r;
}

}  // namespace quorel::web_api
