#include "accounts/users.hpp"
#include "db/pool.hpp"
#include "log/log.hpp"
#include "mobile/dispatch.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace quorel::mobile {

namespace {

const std::string& login_target() {
  static const std::string t = log::target("mobile::login");
  return t;
}

std::string new_mobile_token() {
  Bytes32 raw = random_bytes_32();
  auto out = config::to_hex(raw.data(), raw.size());
  return out;
}

constexpr std::string_view kLiveMobileSession =
    "SELECT s.user_id FROM web_sessions s JOIN users u ON u.id = s.user_id "
    "WHERE s.token_hash = ?1 AND s.user_agent = 'mobile' AND u.account_type = 'mobile' "
    "AND s.expires_at > datetime('now')";

}  // namespace

std::string token_hash_hex(std::string_view token) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(token.data(), token.size(), digest, &len, EVP_sha256(), nullptr);
  return config::to_hex(digest, len);
}

std::optional<std::string> bearer_token(const std::optional<std::string>& authorization) {
  if (!authorization || authorization->size() < 7 || !authorization->starts_with("Bearer ")) return std::nullopt;
  std::string_view rest = std::string_view(*authorization).substr(7);
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!rest.empty() && space(rest.front())) rest.remove_prefix(1);
  while (!rest.empty() && space(rest.back())) rest.remove_suffix(1);
  if (rest.empty()) return std::nullopt;
  return std::string(rest);
}

std::optional<MobileSignIn> mobile_login(const MobileServiceContext& ctx, std::string_view username,
                                         std::string_view password) {
  const std::string name(username);
  // Guessing is slowed down like the browser sign-in: per normalised name.
  std::optional<accounts::LoginRateLimiter::Attempt> attempt =
      ctx.login_limiter ? ctx.login_limiter->begin(accounts::normalize_username(username)) : std::nullopt;
  if (ctx.login_limiter) {
    if (!attempt) {
      log::warn(login_target(), "mobil login reddedildi: çok fazla başarısız deneme", {{"username", name}});
      return std::nullopt;
    }
  }
  auto failed = [&] {
    if (attempt) attempt->failed();
    return std::nullopt;
  };
  auto user = accounts::find_user_by_username(*ctx.pool, username);
  if (!user) {
    log::warn(login_target(), "mobil login: find_by_username DB hatası (şema eski olabilir)",
              {{"username", name}, {"error", accounts::local_user_error_text(user.error())}});
    return std::nullopt;  // the database did not answer: not counted as a guess
  }
  if (!*user) {
    // As long as a wrong password takes, so the answer's time does not tell which names exist.
    accounts::verify_for_unknown_account(password);
    log::warn(login_target(), "mobil login reddedildi: kullanıcı adı bulunamadı", {{"username", name}});
    return failed();
  }
  const auto& row = **user;
  if (row.account_type != "mobile") {
    accounts::verify_for_unknown_account(password);
    log::warn(login_target(), "mobil login reddedildi: hesap mobil değil (yalnız account_type='mobile' geçer)",
              {{"username", name}, {"account_type", row.account_type}});
    return failed();
  }
  auto ok = accounts::verify_password(password, row.password_hash);
  if (!ok) {
    log::warn(login_target(), "mobil login: parola hash doğrulama hatası",
              {{"username", name}, {"error", accounts::local_user_error_text(ok.error())}});
    return failed();
  }
  if (!*ok) {
    log::warn(login_target(), "mobil login reddedildi: parola eşleşmedi", {{"username", name}});
    return failed();
  }
  MobileSignIn in;
  in.token = new_mobile_token();
  in.token_hash = token_hash_hex(in.token);
  in.user_id = row.id;
  in.display_name = row.display_name;
  in.can_start_early = row.can_start_early;
  auto stored = ctx.pool->execute(
      "INSERT INTO web_sessions (token_hash, user_id, user_agent, expires_at) VALUES (?1, ?2, 'mobile', ?3)",
      in.token_hash, in.user_id, util::utc_stamp(std::chrono::system_clock::now() + kMobileSessionLife));
  if (!stored) {
    log::warn(login_target(), "mobil login: create_session DB hatası", {{"username", name}, {"error", stored.error()}});
    return std::nullopt;
  }
  if (attempt) attempt->succeeded();
  log::info(login_target(), "mobil login başarılı", {{"username", name}, {"user_id", std::to_string(in.user_id)}});
  return in;
}

std::optional<std::int64_t> check_mobile_token(db::Pool& pool, std::string_view token_hash) {
  auto conn = pool.acquire();
  if (!conn) return std::nullopt;
  auto user = (*conn)->query_value<std::int64_t>(kLiveMobileSession, token_hash);
  if (!user || !*user) return std::nullopt;
  // A failed renewal does not refuse a session that is valid now.
  (void)(*conn)->execute(
      "UPDATE web_sessions SET last_seen_at = datetime('now'), expires_at = max(expires_at, datetime('now', '+1 day')) "
      "WHERE token_hash = ?1",
      token_hash);
  return **user;
}

bool mobile_session_live(db::Connection& c, std::string_view token_hash) {
  auto user = c.query_value<std::int64_t>(kLiveMobileSession, token_hash);
  return user && user->has_value();
}

}  // namespace quorel::mobile
