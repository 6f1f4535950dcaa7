// Browser sessions: the random token in the cookie `quorel_session`, of which the database keeps
// only the SHA-256, and the check every protected handler runs first.
#pragma once

#include "db/connection.hpp"
#include "http/message.hpp"
#include "web_api/session_cache.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quorel::web_api {

struct WebServerState;

inline constexpr std::string_view kSessionCookie = "quorel_session";

// What the session check hands a protected handler.
struct WebSession {
  std::int64_t user_id = 0;
  bool via_client = false;  // the request carried the header x-quorel-client
  std::optional<std::string> display_name;  // the user's, read with the session; none when unreadable
};

// 32 random bytes as 64 lowercase hexadecimal digits.
std::string new_session_token();
// Lowercase hexadecimal SHA-256 of the bytes.
std::string sha256_hex(std::string_view bytes);
// The SHA-256 of a session token as its 32 bytes, made without an allocation: what the server
// remembers sessions by (the table holds sha256_hex of the same token).
SessionDigest session_token_digest(std::string_view token);
// The value of the first non-empty `quorel_session` pair of a Cookie header.
std::optional<std::string> session_cookie_value(std::optional<std::string_view> cookie_header);
// The same value as a part of the header itself.
std::optional<std::string_view> session_cookie_text(std::optional<std::string_view> cookie_header);
// The request's first Cookie header when it is all tabs and visible ASCII, else none.
std::optional<std::string_view> request_cookie_text(const http::Request& req);
// now (UTC) + days × 86400 s, to the second.
util::UtcStamp session_expiry_text(std::int64_t days,
                              std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

db::Result<void> insert_web_session(db::Connection& c, std::string_view token_hash, std::int64_t user_id,
                                    const std::optional<std::string>& user_agent, const util::UtcStamp& expires_at);
// (id, user_id) of the unexpired session with that hash.
db::Result<std::optional<std::pair<std::int64_t, std::int64_t>>> find_web_session(db::Connection& c,
                                                                                  std::string_view token_hash);
// Moves last_seen_at to now and expires_at to at least one day from now.
db::Result<void> touch_web_session(db::Connection& c, std::string_view token_hash);
db::Result<void> delete_web_session(db::Connection& c, std::string_view token_hash);

// The session of the request's cookie, renewed; or the refusal to answer: 401 "unauthorized"
// or 500 "db_error", as plain text. A session the server remembers (web_api/session_cache.hpp) is
// answered from memory, its renewal written behind; any other is read from the table, renewed
// there and remembered. Blocking: runs on the blocking pool.
std::expected<WebSession, http::Response> require_web_session(const WebServerState& state, const http::Request& req);

// The same check for a thread that must not wait or write (a network loop): the refusal when the
// request carries no session, the session when the server remembers it; none when only
// require_web_session can tell.
std::optional<std::expected<WebSession, http::Response>> try_web_session_at_once(const WebServerState& state,
                                                                                const http::Request& req);

// A session just stored by a sign-in, remembered at once (its row's last_seen_at is now).
// `revocations_before` is accounts::session_revocations() taken before the row was written.
void remember_new_web_session(const WebServerState& state, std::string token_hash, std::int64_t user_id,
                              std::optional<std::string> display_name, util::UtcStamp expires_at,
                              std::uint64_t revocations_before);
// Sign-out: refuses the session from memory, forgets it, counts the revocation and deletes the
// row. A row that cannot be deleted now (the write lock held elsewhere, a full disk) is deleted
// by later tries in the background; its session stays refused until then.
void end_web_session(const WebServerState& state, std::string_view token_hash);

// Whether the session of that token hash is still valid for a desktop account; an error text
// when that cannot be read. Reads only: nothing is renewed.
db::Result<bool> web_session_still_valid(db::Connection& c, std::string_view token_hash);

}  // namespace quorel::web_api
