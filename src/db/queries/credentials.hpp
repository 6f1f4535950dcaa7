// Stored logins and sessions: the Zuv server login, the providers' logins and the WEÇOS and
// BKDS sessions. Every secret stays sealed here; the callers open it with decrypt_secret.
#pragma once

#include "db/connection.hpp"
#include "db/secrets.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <string_view>

namespace quorel::db {

class Pool;

struct ZuvCredentialsRow {
  std::string username;
  Blob password_cipher;
  Blob password_nonce;
  std::string server_url;
  bool operator==(const ZuvCredentialsRow&) const = default;
};

struct ProviderCredentialsRow {
  std::string server_url;
  std::string username;
  Blob password_cipher;
  Blob password_nonce;
  bool operator==(const ProviderCredentialsRow&) const = default;
};

struct WecosSessionRow {
  Blob wecos_user_cipher;
  Blob wecos_user_nonce;
  std::string krm_kod;
  std::string tc_no;
  util::UtcStamp obtained_at;
  bool operator==(const WecosSessionRow&) const = default;
};

struct BkdsSessionRow {
  Blob refresh_token_cipher;
  Blob refresh_token_nonce;
  util::StoredInstant obtained_at;
  bool operator==(const BkdsSessionRow&) const = default;
};

// Whether any value sealed under the master key is stored: logins, the auto-login password,
// provider sessions, the mobile key, screen passwords. A table an older file lacks holds none.
Result<bool> holds_sealed_values(Connection& c);

Result<std::optional<ZuvCredentialsRow>> select_zuv_credentials(Connection& c);
Result<std::int64_t> delete_zuv_credentials(Connection& c);
Result<std::int64_t> update_zuv_server_url(Connection& c, std::string_view server_url);

Result<std::optional<ProviderCredentialsRow>> select_provider_credentials(Connection& c, std::string_view provider);
Result<std::optional<WecosSessionRow>> select_wecos_session(Connection& c);
Result<std::optional<BkdsSessionRow>> select_bkds_session(Connection& c);
// Writes the one row (id 1): inserts it, or replaces the token, nonce and obtained_at and renews
// updated_at.
Result<std::int64_t> upsert_bkds_session(Connection& c, const SealedSecret& token,
                                         const util::StoredInstant& obtained_at);

Result<std::optional<ZuvCredentialsRow>> select_zuv_credentials(Pool& pool);
// The stored Zuv login without its sealed password: (username, server_url).
Result<std::optional<std::pair<std::string, std::string>>> select_zuv_credentials_meta(Pool& pool);
Result<std::int64_t> delete_zuv_credentials(Pool& pool);
Result<std::int64_t> update_zuv_server_url(Pool& pool, std::string_view server_url);
Result<std::optional<ProviderCredentialsRow>> select_provider_credentials(Pool& pool, std::string_view provider);
Result<std::optional<WecosSessionRow>> select_wecos_session(Pool& pool);
Result<std::optional<BkdsSessionRow>> select_bkds_session(Pool& pool);
Result<std::int64_t> upsert_bkds_session(Pool& pool, const SealedSecret& token, const util::StoredInstant& obtained_at);

}  // namespace quorel::db
