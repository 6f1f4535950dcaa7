#include "db/queries/credentials.hpp"

#include "db/queries/row.hpp"

namespace quorel::db {

Result<std::optional<ZuvCredentialsRow>> select_zuv_credentials(Connection& c) {
  return query_optional<ZuvCredentialsRow>(
      c,
      "SELECT username, password_cipher, password_nonce, server_url\n"
      "FROM credentials WHERE id = 1",
      [](const RowReader& r) {
        using R = ZuvCredentialsRow;
        return read_fields(r, R{}, std::pair{&R::username, "username"}, std::pair{&R::password_cipher, "password_cipher"},
                           std::pair{&R::password_nonce, "password_nonce"}, std::pair{&R::server_url, "server_url"});
      });
}

Result<std::int64_t> delete_zuv_credentials(Connection& c) { return c.execute("DELETE FROM credentials WHERE id = 1"); }

Result<std::int64_t> update_zuv_server_url(Connection& c, std::string_view server_url) {
  return c.execute("UPDATE credentials SET server_url = ?, updated_at = datetime('now') WHERE id = 1", server_url);
}

Result<std::optional<ProviderCredentialsRow>> select_provider_credentials(Connection& c, std::string_view provider) {
  return query_optional<ProviderCredentialsRow>(
      c,
      "SELECT server_url, username, password_cipher, password_nonce\n"
      "FROM provider_credentials WHERE provider = ?",
      [](const RowReader& r) {
        using R = ProviderCredentialsRow;
        return read_fields(r, R{}, std::pair{&R::server_url, "server_url"}, std::pair{&R::username, "username"},
                           std::pair{&R::password_cipher, "password_cipher"},
                           std::pair{&R::password_nonce, "password_nonce"});
      },
      provider);
}

Result<std::optional<WecosSessionRow>> select_wecos_session(Connection& c) {
  return query_optional<WecosSessionRow>(
      c, "SELECT wecos_user_cipher, wecos_user_nonce, krm_kod, tc_no, obtained_at FROM wecos_session WHERE id = 1",
      [](const RowReader& r) -> Result<WecosSessionRow> {
        // Read by position, as the statement lists the columns.
        auto cipher = r.get_at<Blob>(0);
        if (!cipher) return std::unexpected(cipher.error());
        auto nonce = r.get_at<Blob>(1);
        if (!nonce) return std::unexpected(nonce.error());
        auto krm = r.get_at<std::string>(2);
        if (!krm) return std::unexpected(krm.error());
        auto tc = r.get_at<std::string>(3);
        if (!tc) return std::unexpected(tc.error());
        auto at = r.get_at<util::UtcStamp>(4);
        if (!at) return std::unexpected(at.error());
        return WecosSessionRow{std::move(*cipher), std::move(*nonce), std::move(*krm), std::move(*tc), std::move(*at)};
      });
}

Result<std::optional<BkdsSessionRow>> select_bkds_session(Connection& c) {
  return query_optional<BkdsSessionRow>(
      c,
      "SELECT refresh_token_cipher, refresh_token_nonce, obtained_at\n"
      "FROM bkds_session WHERE id = 1",
      [](const RowReader& r) {
        using R = BkdsSessionRow;
        return read_fields(r, R{}, std::pair{&R::refresh_token_cipher, "refresh_token_cipher"},
                           std::pair{&R::refresh_token_nonce, "refresh_token_nonce"},
                           std::pair{&R::obtained_at, "obtained_at"});
      });
}

Result<std::int64_t> upsert_bkds_session(Connection& c, const SealedSecret& token,
                                         const util::StoredInstant& obtained_at) {
  return c.execute(
      "INSERT INTO bkds_session (id, refresh_token_cipher, refresh_token_nonce, obtained_at)\n"
      "VALUES (1, ?, ?, ?)\n"
      "ON CONFLICT(id) DO UPDATE SET\n"
      "refresh_token_cipher = excluded.refresh_token_cipher,\n"
      "refresh_token_nonce = excluded.refresh_token_nonce,\n"
      "obtained_at = excluded.obtained_at,\n"
      "updated_at = datetime('now')",
      token.ciphertext, token.nonce, obtained_at);
}

Result<std::optional<ZuvCredentialsRow>> select_zuv_credentials(Pool& pool) {
  return on_pool(pool, [](Connection& c) { return select_zuv_credentials(c); });
}
Result<std::int64_t> delete_zuv_credentials(Pool& pool) {
  return on_pool(pool, [](Connection& c) { return delete_zuv_credentials(c); });
}
Result<std::int64_t> update_zuv_server_url(Pool& pool, std::string_view server_url) {
  return on_pool(pool, [&](Connection& c) { return update_zuv_server_url(c, server_url); });
}
Result<std::optional<ProviderCredentialsRow>> select_provider_credentials(Pool& pool, std::string_view provider) {
  return on_pool(pool, [&](Connection& c) { return select_provider_credentials(c, provider); });
}
Result<std::optional<WecosSessionRow>> select_wecos_session(Pool& pool) {
  return on_pool(pool, [](Connection& c) { return select_wecos_session(c); });
}
Result<std::optional<BkdsSessionRow>> select_bkds_session(Pool& pool) {
  return on_pool(pool, [](Connection& c) { return select_bkds_session(c); });
}
Result<std::int64_t> upsert_bkds_session(Pool& pool, const SealedSecret& token, const util::StoredInstant& obtained_at) {
  return on_pool(pool, [&](Connection& c) { return upsert_bkds_session(c, token, obtained_at); });
}

Result<bool> holds_sealed_values(Connection& c) {
  static constexpr std::pair<const char*, const char*> kSealed[] = {
      {"credentials", "password_cipher"},          {"app_settings", "auto_login_password_enc"},
      {"provider_credentials", "password_cipher"}, {"bkds_session", "refresh_token_cipher"},
      {"wecos_session", "wecos_user_cipher"},      {"mobile_e2e_key", "secret_enc"},
      {"screens", "password_enc"},
  };
  for (const auto& [table, column] : kSealed) {
    auto present = c.query_value<std::int64_t>(
        "SELECT count(*) FROM pragma_table_info(?1) WHERE name = ?2", std::string_view(table), std::string_view(column));
    if (!present) return std::unexpected(present.error());
    if (present->value_or(0) == 0) continue;
    auto any = c.query_value<std::int64_t>("SELECT EXISTS(SELECT 1 FROM " + quote_identifier(table) + " WHERE " +
                                           quote_identifier(column) + " IS NOT NULL)");
    if (!any) return std::unexpected(any.error());
    if (any->value_or(0) != 0) return true;
  }
  return false;
}

Result<std::optional<std::pair<std::string, std::string>>> select_zuv_credentials_meta(Pool& pool) {
  return on_pool(pool, [](Connection& c) {
    return query_optional<std::pair<std::string, std::string>>(
        c, "SELECT username, server_url FROM credentials WHERE id = 1", [](const RowReader& r) {
          auto username = r.get_at<std::string>(0);
          if (!username) return Result<std::pair<std::string, std::string>>(std::unexpected(username.error()));
          auto url = r.get_at<std::string>(1);
          if (!url) return Result<std::pair<std::string, std::string>>(std::unexpected(url.error()));
          return Result<std::pair<std::string, std::string>>(std::pair{std::move(*username), std::move(*url)});
        });
  });
}

}  // namespace quorel::db
