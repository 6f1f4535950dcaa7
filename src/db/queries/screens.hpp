// The statements of the screens table. Kind, mode and the other stored texts come back as stored;
// the screens area decodes them.
#pragma once

#include "db/connection.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorel::db {

struct ScreenListRow {
  std::int64_t id = 0;
  std::string name;
  std::string kind;
  std::string mode;
  std::string access_code;
  std::string role_filter;
  std::string name_display;
  bool enabled = false;
  std::string config_json;
};

struct ScreenFullRow {
  std::int64_t id = 0;
  std::string name;
  std::string kind;
  std::string mode;
  std::string access_code;
  std::optional<std::string> producer_token;
  std::optional<std::string> producer_jwt;
  std::optional<std::string> relay_url;
  Blob password_enc;
  Blob password_nonce;
  Blob kdf_salt;
  std::int64_t kdf_iterations = 0;
  std::string role_filter;
  std::string name_display;
  std::int64_t enabled = 0;
  std::string config_json;
};

struct ScreenDetailDbRow {
  std::int64_t id = 0;
  std::string name;
  std::string kind;
  std::string mode;
  std::string access_code;
  std::optional<std::string> relay_url;
  Blob password_enc;
  Blob password_nonce;
  std::string role_filter;
  std::string name_display;
  std::int64_t enabled = 0;
  std::string config_json;
};

// Everything of a new row but its access code, which each attempt makes afresh.
struct NewScreenRow {
  std::string name;
  std::string kind;
  std::string mode;
  std::optional<std::string> producer_token;
  std::optional<std::string> relay_url;
  Blob password_enc;
  Blob password_nonce;
  Blob kdf_salt;
  std::string role_filter;
  std::string name_display;
  bool enabled = true;
  std::string config_json;
};

// A failed write, telling a taken access code (SQLite's extended code 2067) from the rest.
struct ScreenWriteError {
  std::string text;
  bool unique_violation = false;
};

// Every screen, ordered by id.
Result<std::vector<ScreenListRow>> list_screens_rows(Connection& c);
Result<std::optional<ScreenFullRow>> select_screen_full_row(Connection& c, std::int64_t id);
Result<std::optional<ScreenDetailDbRow>> select_screen_detail_row(Connection& c, std::int64_t id);
// Ids whose enabled column is exactly 1, ascending.
Result<std::vector<std::int64_t>> list_enabled_screen_ids(Connection& c);
// Exact, case-sensitive match.
Result<std::optional<std::int64_t>> find_screen_id_by_access_code(Connection& c, const std::string& code);

// One insert attempt with this code; the new id.
std::expected<std::int64_t, ScreenWriteError> insert_screen_row_once(Connection& c, const NewScreenRow& row,
                                                                     const std::string& access_code);
// One rotation attempt: the code, the token (NULL for a local screen) and producer_jwt cleared.
std::expected<void, ScreenWriteError> rotate_access_code_once(Connection& c, std::int64_t id, const std::string& code,
                                                              const std::optional<std::string>& producer_token);

Result<void> set_screen_enabled_row(Connection& c, bool enabled, std::int64_t id);
Result<void> set_screen_producer_jwt(Connection& c, const std::string& jwt, std::int64_t id);
Result<void> set_screen_relay_url(Connection& c, const std::optional<std::string>& relay_url, std::int64_t id);
Result<void> delete_screen_row(Connection& c, std::int64_t id);
Result<void> set_screen_password_row(Connection& c, const Blob& password_enc, const Blob& password_nonce,
                                     const Blob& kdf_salt, std::int64_t id);

// The editable columns of an update; the password material is the stored one or a new one.
struct ScreenUpdateRow {
  std::string name;
  std::string kind;
  std::string mode;
  Blob password_enc;
  Blob password_nonce;
  Blob kdf_salt;
  std::optional<std::string> relay_url;
  std::string role_filter;
  std::string name_display;
  bool enabled = true;
  std::string config_json;
};
Result<void> update_screen_row(Connection& c, const ScreenUpdateRow& row, std::int64_t id);
// {"name","kind","mode","enabled"} of the row as SQLite's json_object writes it; none without a row.
Result<std::optional<std::string>> screen_before_state(Connection& c, std::int64_t id);

}  // namespace quorel::db
