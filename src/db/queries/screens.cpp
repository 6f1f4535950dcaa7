#include "db/queries/screens.hpp"

#include "db/queries/row.hpp"

#include <sqlite3.h>

namespace quorel::db {

namespace {

ScreenWriteError screen_write_error(Connection& c, std::string text) {
  return ScreenWriteError{std::move(text), sqlite3_extended_errcode(c.handle()) == SQLITE_CONSTRAINT_UNIQUE};
}

Result<void> changed(Result<std::int64_t> r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace

Result<std::vector<ScreenListRow>> list_screens_rows(Connection& c) {
  static constexpr const char* kSql =
      "SELECT id,name,kind,mode,access_code,role_filter,name_display,enabled,config_json\n"
      "FROM screens ORDER BY id";
  return query_all<ScreenListRow>(c, kSql, [](const RowReader& r) -> Result<ScreenListRow> {
    using S = ScreenListRow;
    return read_fields(r, S{}, std::pair{&S::id, "id"}, std::pair{&S::name, "name"}, std::pair{&S::kind, "kind"},
                       std::pair{&S::mode, "mode"}, std::pair{&S::access_code, "access_code"},
                       std::pair{&S::role_filter, "role_filter"}, std::pair{&S::name_display, "name_display"},
                       std::pair{&S::enabled, "enabled"}, std::pair{&S::config_json, "config_json"});
  });
}

Result<std::optional<ScreenFullRow>> select_screen_full_row(Connection& c, std::int64_t id) {
  static constexpr const char* kSql =
      "SELECT id,name,kind,mode,access_code,producer_token,producer_jwt,relay_url,password_enc,password_nonce,"
      "kdf_salt,kdf_iterations,role_filter,name_display,enabled,config_json\n"
      "FROM screens WHERE id=?1";
  return query_optional<ScreenFullRow>(
      c, kSql,
      [](const RowReader& r) -> Result<ScreenFullRow> {
        using S = ScreenFullRow;
        return read_fields(r, S{}, std::pair{&S::id, "id"}, std::pair{&S::name, "name"}, std::pair{&S::kind, "kind"},
                           std::pair{&S::mode, "mode"}, std::pair{&S::access_code, "access_code"},
                           std::pair{&S::producer_token, "producer_token"},
                           std::pair{&S::producer_jwt, "producer_jwt"}, std::pair{&S::relay_url, "relay_url"},
                           std::pair{&S::password_enc, "password_enc"},
                           std::pair{&S::password_nonce, "password_nonce"}, std::pair{&S::kdf_salt, "kdf_salt"},
                           std::pair{&S::kdf_iterations, "kdf_iterations"},
                           std::pair{&S::role_filter, "role_filter"}, std::pair{&S::name_display, "name_display"},
                           std::pair{&S::enabled, "enabled"}, std::pair{&S::config_json, "config_json"});
      },
      id);
}

Result<std::optional<ScreenDetailDbRow>> select_screen_detail_row(Connection& c, std::int64_t id) {
  static constexpr const char* kSql =
      "SELECT id,name,kind,mode,access_code,relay_url,password_enc,password_nonce,role_filter,name_display,enabled,"
      "config_json\n"
      "FROM screens WHERE id=?1";
  return query_optional<ScreenDetailDbRow>(
      c, kSql,
      [](const RowReader& r) -> Result<ScreenDetailDbRow> {
        using S = ScreenDetailDbRow;
        return read_fields(r, S{}, std::pair{&S::id, "id"}, std::pair{&S::name, "name"}, std::pair{&S::kind, "kind"},
                           std::pair{&S::mode, "mode"}, std::pair{&S::access_code, "access_code"},
                           std::pair{&S::relay_url, "relay_url"}, std::pair{&S::password_enc, "password_enc"},
                           std::pair{&S::password_nonce, "password_nonce"},
                           std::pair{&S::role_filter, "role_filter"}, std::pair{&S::name_display, "name_display"},
                           std::pair{&S::enabled, "enabled"}, std::pair{&S::config_json, "config_json"});
      },
      id);
}

Result<std::vector<std::int64_t>> list_enabled_screen_ids(Connection& c) {
  return query_all<std::int64_t>(c, "SELECT id FROM screens WHERE enabled=1 ORDER BY id",
                                 [](const RowReader& r) { return r.get_at<std::int64_t>(0); });
}

Result<std::optional<std::int64_t>> find_screen_id_by_access_code(Connection& c, const std::string& code) {
  return query_optional<std::int64_t>(
      c, "SELECT id FROM screens WHERE access_code=?1", [](const RowReader& r) { return r.get_at<std::int64_t>(0); },
      code);
}

std::expected<std::int64_t, ScreenWriteError> insert_screen_row_once(Connection& c, const NewScreenRow& row,
                                                                     const std::string& access_code) {
  static constexpr const char* kSql =
      "INSERT INTO screens (name, kind, mode, access_code, producer_token, relay_url, password_enc, password_nonce,"
      " kdf_salt, kdf_iterations, role_filter, name_display, enabled, config_json)\n"
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 200000, ?10, ?11, ?12, ?13)";
  auto r = c.execute(kSql, row.name, row.kind, row.mode, access_code, row.producer_token, row.relay_url,
                     row.password_enc, row.password_nonce, row.kdf_salt, row.role_filter, row.name_display,
                     std::int64_t{row.enabled ? 1 : 0}, row.config_json);
  if (!r) return std::unexpected(screen_write_error(c, r.error()));
  return c.last_insert_rowid();
}

std::expected<void, ScreenWriteError> rotate_access_code_once(Connection& c, std::int64_t id, const std::string& code,
                                                              const std::optional<std::string>& producer_token) {
  auto r = c.execute(
      "UPDATE screens SET access_code=?1, producer_token=?2, producer_jwt=NULL, updated_at=datetime('now') WHERE id=?3",
      code, producer_token, id);
  if (!r) return std::unexpected(screen_write_error(c, r.error()));
  return {};
}

Result<void> set_screen_enabled_row(Connection& c, bool enabled, std::int64_t id) {
  return changed(c.execute("UPDATE screens SET enabled=?1, updated_at=datetime('now') WHERE id=?2",
                           std::int64_t{enabled ? 1 : 0}, id));
}

Result<void> set_screen_producer_jwt(Connection& c, const std::string& jwt, std::int64_t id) {
  return changed(c.execute("UPDATE screens SET producer_jwt=?1, updated_at=datetime('now') WHERE id=?2", jwt, id));
}

Result<void> set_screen_relay_url(Connection& c, const std::optional<std::string>& relay_url, std::int64_t id) {
  return changed(c.execute("UPDATE screens SET relay_url=?1, updated_at=datetime('now') WHERE id=?2", relay_url, id));
}

Result<void> delete_screen_row(Connection& c, std::int64_t id) {
  return changed(c.execute("DELETE FROM screens WHERE id=?1", id));
}

Result<void> set_screen_password_row(Connection& c, const Blob& password_enc, const Blob& password_nonce,
                                     const Blob& kdf_salt, std::int64_t id) {
  return changed(c.execute(
      "UPDATE screens SET password_enc=?1, password_nonce=?2, kdf_salt=?3, updated_at=datetime('now') WHERE id=?4",
      password_enc, password_nonce, kdf_salt, id));
}

Result<void> update_screen_row(Connection& c, const ScreenUpdateRow& row, std::int64_t id) {
  static constexpr const char* kSql =
      "UPDATE screens SET name=?1, kind=?2, mode=?3, password_enc=?4, password_nonce=?5, kdf_salt=?6,\n"
      "relay_url=?7, role_filter=?8, name_display=?9, enabled=?10, config_json=?11, updated_at=datetime('now')\n"
      "WHERE id=?12";
  return changed(c.execute(kSql, row.name, row.kind, row.mode, row.password_enc, row.password_nonce, row.kdf_salt,
                           row.relay_url, row.role_filter, row.name_display, std::int64_t{row.enabled ? 1 : 0},
                           row.config_json, id));
}

Result<std::optional<std::string>> screen_before_state(Connection& c, std::int64_t id) {
  auto v = c.query_value<std::optional<std::string>>(
      "SELECT json_object('name', name, 'kind', kind, 'mode', mode, 'enabled', enabled) FROM screens WHERE id = ?1",
      id);
  if (!v) return std::unexpected(v.error());
  if (!*v) return std::optional<std::string>{};
  return **v;
}

}  // namespace quorel::db
