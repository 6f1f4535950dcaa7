#include "web_api/sessions.hpp"

#include "config/keys.hpp"
#include "db/pool.hpp"
#include "db/queries/row.hpp"
#include "web_api/state.hpp"
#include "util/utc.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fmt/chrono.h>

#include <array>
#include <stdexcept>

namespace quorel::web_api {

namespace {
std::string_view trim(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

http::Response unauthorized() { return http::Response::text(401, "unauthorized"); }
http::Response db_error() { return http::Response::text(500, "db_error"); }

// The account type of the session's user; none when the row is gone.
db::Result<std::optional<std::string>> account_type(db::Connection& c, std::int64_t user_id) {
  return db::query_optional<std::string>(
      c, "SELECT account_type FROM users WHERE id = ?1",
      [](const db::RowReader& r) { return r.get_at<std::string>(0); }, user_id);
}
}  // namespace

namespace {
// The user of the unexpired session with that hash, when that user is a desktop account (mobile
// accounts share the table but never use the web interface); none otherwise.
db::Result<std::optional<std::int64_t>> desktop_session_user(db::Connection& c, std::string_view token_hash) {
  auto row = find_web_session(c, token_hash);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::int64_t>{};
  auto type = account_type(c, (*row)->second);
  if (!type) return std::unexpected(type.error());
  if (*type != std::optional<std::string>("desktop")) return std::optional<std::int64_t>{};
  return std::optional<std::int64_t>((*row)->second);
}
}  // namespace

std::string new_session_token() {
  std::array<std::uint8_t, 32> bytes{};
  // The process cannot hand out sessions without a working random source.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) throw std::runtime_error("RAND_bytes failed");
  return config::to_hex(bytes.data(), bytes.size());
}

std::string sha256_hex(std::string_view bytes) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &len, EVP_sha256(), nullptr);
  return config::to_hex(digest.data(), len);
}

std::optional<std::string> session_cookie_value(std::optional<std::string_view> header) {
  if (!header) return std::nullopt;
  std::string_view rest = *header;
  while (true) {
    auto semi = rest.find(';');
    std::string_view piece = trim(rest.substr(0, semi));
    if (auto eq = piece.find('='); eq != std::string_view::npos) {
      std::string_view name = piece.substr(0, eq);
      std::string_view value = piece.substr(eq + 1);
      if (name == kSessionCookie && !value.empty()) return std::string(value);
    }
    if (semi == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(semi + 1);
  }
}

std::optional<std::string_view> request_cookie_text(const http::Request& req) {
  auto h = req.header("cookie");
  if (!h || !http::is_visible_ascii(*h)) return std::nullopt;
  return h;
}

std::string session_expiry_text(std::int64_t days, std::chrono::system_clock::time_point now) {
  auto at = std::chrono::floor<std::chrono::seconds>(now) + std::chrono::seconds(days * 86400);
  return fmt::format("{:%Y-%m-%d %H:%M:%S}", util::utc_tm(at));
}

db::Result<void> insert_web_session(db::Connection& c, std::string_view token_hash, std::int64_t user_id,
                                    const std::optional<std::string>& user_agent, std::string_view expires_at) {
  auto r = c.execute("INSERT INTO web_sessions (token_hash, user_id, user_agent, expires_at) VALUES (?1, ?2, ?3, ?4)",
                     token_hash, user_id, user_agent, expires_at);
  if (!r) return std::unexpected(r.error());
  return {};
}

db::Result<std::optional<std::pair<std::int64_t, std::int64_t>>> find_web_session(db::Connection& c,
                                                                                  std::string_view token_hash) {
  using Row = std::pair<std::int64_t, std::int64_t>;
  return db::query_optional<Row>(
      c, "SELECT id, user_id FROM web_sessions WHERE token_hash = ?1 AND expires_at > datetime('now')",
      [](const db::RowReader& r) -> db::Result<Row> {
        auto id = r.get<std::int64_t>("id");
        if (!id) return std::unexpected(id.error());
        auto user = r.get<std::int64_t>("user_id");
        if (!user) return std::unexpected(user.error());
        return Row{*id, *user};
      },
      token_hash);
}

db::Result<void> touch_web_session(db::Connection& c, std::string_view token_hash) {
  auto r = c.execute(
      "UPDATE web_sessions SET last_seen_at = datetime('now'), expires_at = max(expires_at, datetime('now', '+1 day')) "
      "WHERE token_hash = ?1",
      token_hash);
  if (!r) return std::unexpected(r.error());
  return {};
}

db::Result<void> delete_web_session(db::Connection& c, std::string_view token_hash) {
  auto r = c.execute("DELETE FROM web_sessions WHERE token_hash = ?1", token_hash);
  if (!r) return std::unexpected(r.error());
  return {};
}

db::Result<bool> web_session_still_valid(db::Connection& c, std::string_view token_hash) {
  auto user = desktop_session_user(c, token_hash);
  if (!user) return std::unexpected(user.error());
  return user->has_value();
}

std::expected<WebSession, http::Response> require_web_session(const WebServerState& state, const http::Request& req) {
  auto token = session_cookie_value(request_cookie_text(req));
  if (!token) return std::unexpected(unauthorized());
  const std::string hash = sha256_hex(*token);

  auto conn = state.pool->acquire();
  if (!conn) return std::unexpected(db_error());
  auto user = desktop_session_user(**conn, hash);
  if (!user) return std::unexpected(db_error());
  if (!*user) return std::unexpected(unauthorized());
  const std::int64_t user_id = **user;

  // A failed renewal does not refuse a request whose session is valid.
  (void)touch_web_session(**conn, hash);
  return WebSession{user_id, req.has_header("x-quorel-client")};
}

}  // namespace quorel::web_api
