#include "db/queries/users.hpp"

#include "db/queries/row.hpp"

namespace quorel::db {

namespace {

#define QUOREL_USER_COLUMNS                                                                                  \
  "SELECT id, username, display_name, password_hash, created_at, account_type, mobile_role, "              \
  "scoped_educator_uuid, can_start_early, flow_scope, name_display FROM users"

Result<UserRow> read_user(const RowReader& r) {
  using U = UserRow;
  return read_fields(r, U{}, std::pair{&U::id, "id"}, std::pair{&U::username, "username"},
                     std::pair{&U::display_name, "display_name"}, std::pair{&U::password_hash, "password_hash"},
                     std::pair{&U::created_at, "created_at"}, std::pair{&U::account_type, "account_type"},
                     std::pair{&U::mobile_role, "mobile_role"},
                     std::pair{&U::scoped_educator_uuid, "scoped_educator_uuid"},
                     std::pair{&U::can_start_early, "can_start_early"}, std::pair{&U::flow_scope, "flow_scope"},
                     std::pair{&U::name_display, "name_display"});
}

Result<void> done(Result<std::int64_t> r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace

Result<std::optional<UserRow>> select_user_by_username(Connection& c, std::string_view username) {
  return query_optional<UserRow>(c, QUOREL_USER_COLUMNS " WHERE username = ?1", read_user, username);
}

Result<std::optional<UserRow>> select_user_by_id(Connection& c, std::int64_t id) {
  return query_optional<UserRow>(c, QUOREL_USER_COLUMNS " WHERE id = ?1", read_user, id);
}

Result<std::vector<UserRow>> select_all_users(Connection& c) {
  return query_all<UserRow>(c, QUOREL_USER_COLUMNS " ORDER BY created_at ASC", read_user);
}

Result<std::int64_t> count_users(Connection& c) { return query_one_value<std::int64_t>(c, "SELECT COUNT(*) FROM users"); }

Result<bool> username_exists(Connection& c, std::string_view username) {
  return query_one_value<bool>(c, "SELECT EXISTS(SELECT 1 FROM users WHERE username = ?1)", username);
}

Result<std::optional<std::string>> select_user_display_name(Connection& c, std::int64_t id) {
  return query_optional<std::string>(
      c, "SELECT display_name FROM users WHERE id = ?1", [](const RowReader& r) { return r.get_at<std::string>(0); },
      id);
}

Result<std::optional<std::string>> select_user_username(Connection& c, std::int64_t id) {
  return query_optional<std::string>(
      c, "SELECT username FROM users WHERE id = ?1", [](const RowReader& r) { return r.get_at<std::string>(0); }, id);
}

Result<std::int64_t> insert_desktop_user(Connection& c, std::string_view username, std::string_view display_name,
                                         std::string_view password_hash) {
  return query_one_value<std::int64_t>(
      c, "INSERT INTO users (username, display_name, password_hash) VALUES (?1, ?2, ?3) RETURNING id", username,
      display_name, password_hash);
}

Result<std::int64_t> insert_mobile_user(Connection& c, const NewMobileUser& u) {
  return query_one_value<std::int64_t>(
      c,
      "INSERT INTO users (username, display_name, password_hash, account_type, mobile_role, scoped_educator_uuid, "
      "can_start_early, flow_scope, name_display) VALUES (?1, ?2, ?3, 'mobile', ?4, ?5, ?6, ?7, ?8) RETURNING id",
      u.username, u.display_name, u.password_hash, u.role, u.scoped_educator_uuid,
      static_cast<std::int64_t>(u.can_start_early ? 1 : 0), u.flow_scope, u.name_display);
}

Result<std::int64_t> update_password_hash(Connection& c, std::int64_t id, std::string_view password_hash) {
  return c.execute("UPDATE users SET password_hash = ?1, updated_at = datetime('now') WHERE id = ?2", password_hash,
                   id);
}

Result<std::int64_t> replace_password_hash(Connection& c, std::int64_t id, std::string_view old_hash,
                                           std::string_view new_hash) {
  return c.execute("UPDATE users SET password_hash = ?1 WHERE id = ?2 AND password_hash = ?3", new_hash, id,
                   old_hash);
}

Result<std::int64_t> delete_user(Connection& c, std::int64_t id) { return c.execute("DELETE FROM users WHERE id = ?1", id); }

Result<std::optional<std::string>> mobile_user_scoped_educator(Connection& c, std::int64_t id) {
  auto row = query_optional<std::optional<std::string>>(
      c, "SELECT scoped_educator_uuid FROM users WHERE id = ?1 AND account_type = 'mobile'",
      [](const RowReader& r) { return r.get_at<std::optional<std::string>>(0); }, id);
  if (!row) return std::unexpected(row.error());
  return *row ? std::move(**row) : std::nullopt;
}

Result<std::pair<std::string, std::string>> mobile_user_view_scope(Connection& c, std::int64_t id) {
  using Scope = std::pair<std::string, std::string>;
  auto row = query_optional<Scope>(
      c, "SELECT flow_scope, name_display FROM users WHERE id = ?1 AND account_type = 'mobile'",
      [](const RowReader& r) -> Result<Scope> {
        auto flow = r.get<std::string>("flow_scope");
        if (!flow) return std::unexpected(flow.error());
        auto names = r.get<std::string>("name_display");
        if (!names) return std::unexpected(names.error());
        return Scope{std::move(*flow), std::move(*names)};
      },
      id);
  if (!row) return std::unexpected(row.error());
  if (!*row) return Scope{"planned", "masked"};
  return std::move(**row);
}

Result<bool> mobile_user_can_start_early(Connection& c, std::int64_t id) {
  auto row = query_optional<bool>(
      c, "SELECT can_start_early FROM users WHERE id = ?1 AND account_type = 'mobile'",
      [](const RowReader& r) { return r.get_at<bool>(0); }, id);
  if (!row) return std::unexpected(row.error());
  return row->value_or(false);
}

Result<bool> live_educator_exists(Connection& c, std::string_view uuid) {
  return query_one_value<bool>(c,
                               "SELECT EXISTS(SELECT 1 FROM individuals WHERE uuid = ?1 AND individual_type = 2 AND "
                               "deleted_at IS NULL AND merged_into_uuid IS NULL)",
                               uuid);
}

Result<std::optional<AutoLoginRow>> select_auto_login(Connection& c) {
  return query_optional<AutoLoginRow>(
      c, "SELECT auto_login_user_id, auto_login_password_enc, auto_login_password_nonce FROM app_settings WHERE id = 1",
      [](const RowReader& r) {
        using A = AutoLoginRow;
        return read_fields(r, A{}, std::pair{&A::user_id, "auto_login_user_id"},
                           std::pair{&A::password_enc, "auto_login_password_enc"},
                           std::pair{&A::password_nonce, "auto_login_password_nonce"});
      });
}

Result<void> store_auto_login(Connection& c, std::int64_t user_id, const SealedSecret& password) {
  return done(c.execute(
      "UPDATE app_settings SET auto_login_user_id = ?1, auto_login_password_enc = ?2, auto_login_password_nonce = ?3 "
      "WHERE id = 1",
      user_id, password.ciphertext, password.nonce));
}

Result<void> clear_auto_login(Connection& c) {
  return done(c.execute(
      "UPDATE app_settings SET auto_login_user_id = NULL, auto_login_password_enc = NULL, "
      "auto_login_password_nonce = NULL WHERE id = 1"));
}

Result<void> clear_auto_login_of(Connection& c, std::int64_t user_id) {
  return done(c.execute(
      "UPDATE app_settings SET auto_login_user_id = NULL, auto_login_password_enc = NULL, "
      "auto_login_password_nonce = NULL WHERE id = 1 AND auto_login_user_id = ?1",
      user_id));
}

Result<std::vector<UserRow>> select_mobile_users(Connection& c) {
  return query_all<UserRow>(c, QUOREL_USER_COLUMNS " WHERE account_type = ?1 ORDER BY created_at ASC", read_user,
                            std::string_view("mobile"));
}

Result<bool> mobile_user_exists(Connection& c, std::int64_t id) {
  return query_one_value<bool>(c, "SELECT EXISTS(SELECT 1 FROM users WHERE id = ?1 AND account_type = 'mobile')", id);
}

Result<std::int64_t> update_mobile_permissions(Connection& c, std::int64_t id, const MobilePermissions& p) {
  return c.execute(
      "UPDATE users SET mobile_role = ?1, scoped_educator_uuid = ?2, can_start_early = ?3, flow_scope = ?4, "
      "name_display = ?5, updated_at = datetime('now') WHERE id = ?6 AND account_type = 'mobile'",
      p.role, p.scoped_educator_uuid, p.can_start_early ? 1 : 0, p.flow_scope, p.name_display, id);
}

Result<std::int64_t> update_mobile_password_hash(Connection& c, std::int64_t id, std::string_view password_hash) {
  return c.execute(
      "UPDATE users SET password_hash = ?1, updated_at = datetime('now') WHERE id = ?2 AND account_type = 'mobile'",
      password_hash, id);
}

Result<std::int64_t> delete_mobile_user(Connection& c, std::int64_t id) {
  return c.execute("DELETE FROM users WHERE id = ?1 AND account_type = 'mobile'", id);
}

Result<std::int64_t> delete_sessions_of_user(Connection& c, std::int64_t user_id) {
  return c.execute("DELETE FROM web_sessions WHERE user_id = ?1", user_id);
}

Result<void> update_remembered_username(Connection& c, const std::optional<std::string>& username) {
  return done(c.execute("UPDATE app_settings SET remembered_username = ?1 WHERE id = 1", username));
}

Result<std::optional<std::string>> select_remembered_username(Connection& c) {
  auto row = query_optional<std::optional<std::string>>(
      c, "SELECT remembered_username FROM app_settings WHERE id = 1",
      [](const RowReader& r) { return r.get_at<std::optional<std::string>>(0); });
  if (!row) return std::unexpected(row.error());
  return *row ? std::move(**row) : std::nullopt;
}

Result<std::optional<UserRow>> select_user_by_username(Pool& pool, std::string_view username) {
  return on_pool(pool, [&](Connection& c) { return select_user_by_username(c, username); });
}

Result<std::int64_t> count_users(Pool& pool) {
  return on_pool(pool, [](Connection& c) { return count_users(c); });
}

}  // namespace quorel::db
