// Health, session information, sign-in and sign-out of the web API.
#pragma once

#include "runtime/condition.hpp"
#include "http/message.hpp"
#include "web_api/sessions.hpp"
#include "wire/record.hpp"

#include <cstdint>
#include <expected>
#include <string>

namespace quorel::web_api {

struct WebServerState;

struct LoginBody {
  std::string username;
  std::string password;
  bool remember = false;
};
QUOREL_WIRE_RECORD(LoginBody);

// The answer of GET /api/health (200): {"status":"ok","version":"1.5.0"}.
inline constexpr std::string_view kHealthBody = R"({"status":"ok","version":")" QUOREL_VERSION R"("})";

// "quorel_session=" + token + "; HttpOnly; SameSite=Strict; Path=/; Max-Age=" + days × 86400.
std::string session_set_cookie(std::string_view token, std::int64_t days);
// The cookie that makes the browser forget the session.
std::string session_clear_cookie();

// GET /api/session: always 200; {"authenticated": false} when the session check refuses.
http::Response web_session_info(const WebServerState& state, const http::Request& req);
// The answer of GET /api/session for the outcome of a session check.
http::Response session_info_answer(const std::expected<WebSession, http::Response>& session);
// POST /api/login with a LoginBody.
http::Response web_login(const WebServerState& state, const http::Request& req);
// POST /api/logout: forgets the session of the cookie, if any; always 200 {"ok":true}.
http::Response web_logout(const WebServerState& state, const http::Request& req);

}  // namespace quorel::web_api
