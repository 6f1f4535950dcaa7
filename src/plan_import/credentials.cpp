#include "plan_import/credentials.hpp"

#include "db/pool.hpp"
#include "db/queries/credentials.hpp"
#include "db/queries/settings_rows.hpp"
#include "db/secrets.hpp"
#include "plan_import/provider_kind.hpp"

#include <nlohmann/json.hpp>

#include <ostream>

namespace quorel::plan_import {

namespace {

// The length of the valid sequence at s[i]; 0 with `incomplete` set when the text ends inside it;
// minus the length of the invalid part when it is invalid.
int utf8_sequence(std::string_view s, std::size_t i, bool& incomplete) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  int len;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (int k = 1; k < len; ++k) {
    if (i + k >= s.size()) {
      incomplete = true;
      return 0;
    }
    unsigned char n = b(i + k);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (n < l || n > h) return -k;
  }
  return len;
}

std::expected<std::optional<ProviderCredentials>, PlanImportError> open_row(
    const config::Key32& key, db::Result<std::optional<db::ProviderCredentialsRow>> row) {
  if (!row) return std::unexpected(PlanImportError::internal(row.error()));
  if (!*row) return std::optional<ProviderCredentials>{};
  auto& r = **row;
  auto plain = db::decrypt_secret(key, db::SealedSecret{std::move(r.password_cipher), std::move(r.password_nonce)});
  if (!plain) return std::unexpected(PlanImportError::internal(plain.error().to_string()));
  std::string password(plain->begin(), plain->end());
  if (auto bad = utf8_error(password)) return std::unexpected(PlanImportError::internal(*bad));
  return std::optional<ProviderCredentials>(
      ProviderCredentials{std::move(r.server_url), std::move(r.username), std::move(password)});
}

template <class Load>
std::expected<std::string, PlanImportError> resolve(std::string_view server_url, std::string_view username,
                                                    std::string_view typed_password, Load&& load) {
  if (username.empty() || !typed_password.empty()) return std::string(typed_password);
  auto stored = load();
  if (!stored) return std::unexpected(stored.error());
  if (!*stored || (*stored)->username != username || (*stored)->server_url != server_url) {
    return std::unexpected(PlanImportError::no_credentials());
  }
  return std::move((*stored)->password);
}

}  // namespace

std::string provider_access_log_text(const ProviderAccess& access) {
  nlohmann::json url = access.server_url, user = access.username;
  auto quoted = [](const nlohmann::json& v) { return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); };
  return "ProviderAccess { server_url: " + quoted(url) + ", username: " + quoted(user) + ", password: \"***\" }";
}

std::ostream& operator<<(std::ostream& os, const ProviderAccess& access) { return os << provider_access_log_text(access); }

std::expected<std::pair<std::shared_ptr<db::Pool>, config::Key32>, PlanImportError> require_import_ready(
    const runtime::Slot<std::shared_ptr<db::Pool>>& pool_slot, const runtime::Slot<config::Key32>& key_slot) {
  auto pool = pool_slot.get();
  if (!pool || !*pool) return std::unexpected(PlanImportError::internal("database not ready"));
  auto key = key_slot.get();
  if (!key) return std::unexpected(PlanImportError::internal("master key not ready"));
  return std::pair{std::move(*pool), *key};
}

std::expected<std::string, PlanImportError> provider_credentials_view(db::Pool& pool, std::string_view provider) {
  auto row = db::select_provider_credentials(pool, provider);
  if (!row) return std::unexpected(PlanImportError::internal(row.error()));
  if (!*row) return std::string("null");
  nlohmann::ordered_json out;
  out["server_url"] = (*row)->server_url;
  out["username"] = (*row)->username;
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::expected<ProviderAccess, PlanImportError> load_provider_access(const config::Key32& master_key, db::Pool& pool,
                                                                    std::string_view provider) {
  auto stored = load_provider_credentials(master_key, pool, provider);
  if (!stored) return std::unexpected(stored.error());
  if (*stored) return std::move(**stored);
  if (provider != "ecop") return std::unexpected(PlanImportError::no_credentials());
  auto transport = db::load_ecop_transport(pool);
  if (!transport) return std::unexpected(PlanImportError::internal(transport.error()));
  if (ecop_transport_is_web(*transport)) return ProviderAccess{};
  return std::unexpected(PlanImportError::no_credentials());
}

std::expected<void, PlanImportError> store_provider_credentials(const config::Key32& master_key, db::Pool& pool,
                                                                std::string_view provider,
                                                                std::string_view server_url,
                                                                std::string_view username,
                                                                std::string_view password) {
  auto sealed = db::encrypt_secret(master_key, password);
  if (!sealed) return std::unexpected(PlanImportError::internal(sealed.error().to_string()));
  auto r = pool.execute(
      "INSERT INTO provider_credentials\n"
      "        (provider, server_url, username, password_cipher, password_nonce)\n"
      "      VALUES (?, ?, ?, ?, ?)\n"
      "      ON CONFLICT(provider) DO UPDATE SET\n"
      "        server_url = excluded.server_url,\n"
      "        username = excluded.username,\n"
      "        password_cipher = excluded.password_cipher,\n"
      "        password_nonce = excluded.password_nonce,\n"
      "        updated_at = datetime('now')",
      provider, server_url, username, sealed->ciphertext, sealed->nonce);
  if (!r) return std::unexpected(PlanImportError::internal(r.error()));
  return {};
}

std::optional<std::string> utf8_error(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    bool incomplete = false;
    int n = utf8_sequence(bytes, i, incomplete);
    if (incomplete) return "incomplete utf-8 byte sequence from index " + std::to_string(i);
    if (n < 0) return "invalid utf-8 sequence of " + std::to_string(-n) + " bytes from index " + std::to_string(i);
    i += static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

std::expected<std::optional<ProviderCredentials>, PlanImportError> load_provider_credentials(
    const config::Key32& master_key, db::Connection& c, std::string_view provider) {
  return open_row(master_key, db::select_provider_credentials(c, provider));
}

std::expected<std::optional<ProviderCredentials>, PlanImportError> load_provider_credentials(
    const config::Key32& master_key, db::Pool& pool, std::string_view provider) {
  return open_row(master_key, db::select_provider_credentials(pool, provider));
}

std::expected<std::string, PlanImportError> resolve_provider_password(const config::Key32& master_key,
                                                                      db::Pool& pool, std::string_view provider,
                                                                      std::string_view server_url,
                                                                      std::string_view username,
                                                                      std::string_view typed_password) {
  return resolve(server_url, username, typed_password,
                 [&] { return load_provider_credentials(master_key, pool, provider); });
}

std::expected<std::string, PlanImportError> resolve_provider_password(const config::Key32& master_key,
                                                                      db::Connection& c, std::string_view provider,
                                                                      std::string_view server_url,
                                                                      std::string_view username,
                                                                      std::string_view typed_password) {
  return resolve(server_url, username, typed_password,
                 [&] { return load_provider_credentials(master_key, c, provider); });
}

}  // namespace quorel::plan_import
