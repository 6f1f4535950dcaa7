// The user accounts (desktop and mobile) and the sign-in columns of the settings row.
#pragma once

#include "db/connection.hpp"
#include "db/secrets.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorel::db {

class Pool;

// One row of `users`, every column but updated_at.
struct UserRow {
  std::int64_t id = 0;
  std::string username;
  std::string display_name;
  std::string password_hash;
  util::UtcStamp created_at;
  std::string account_type;
  std::optional<std::string> mobile_role;
  std::optional<std::string> scoped_educator_uuid;
  bool can_start_early = false;
  std::string flow_scope;
  std::string name_display;
  bool operator==(const UserRow&) const = default;
};

// The name must already be in its normal form.
Result<std::optional<UserRow>> select_user_by_username(Connection& c, std::string_view username);
Result<std::optional<UserRow>> select_user_by_id(Connection& c, std::int64_t id);
// Oldest first.
Result<std::vector<UserRow>> select_all_users(Connection& c);
Result<std::int64_t> count_users(Connection& c);
Result<bool> username_exists(Connection& c, std::string_view username);
Result<std::optional<std::string>> select_user_display_name(Connection& c, std::int64_t id);
Result<std::optional<std::string>> select_user_username(Connection& c, std::int64_t id);

// Returns the new id.
Result<std::int64_t> insert_desktop_user(Connection& c, std::string_view username, std::string_view display_name,
                                         std::string_view password_hash);

struct NewMobileUser {
  std::string username;
  std::string display_name;
  std::string password_hash;
  std::string role;
  std::optional<std::string> scoped_educator_uuid;
  bool can_start_early = false;
  std::string flow_scope;
  std::string name_display;
};
Result<std::int64_t> insert_mobile_user(Connection& c, const NewMobileUser& user);

// Sets the hash and renews updated_at; answers the rows changed.
Result<std::int64_t> update_password_hash(Connection& c, std::int64_t id, std::string_view password_hash);
// Replaces the hash only while it still is `old_hash` (a sign-in upgrading the work factor must
// not undo a password change made meanwhile); answers the rows changed.
Result<std::int64_t> replace_password_hash(Connection& c, std::int64_t id, std::string_view old_hash,
                                           std::string_view new_hash);
Result<std::int64_t> delete_user(Connection& c, std::int64_t id);

// Mobile accounts only; another id answers as if there were none.
Result<std::optional<std::string>> mobile_user_scoped_educator(Connection& c, std::int64_t id);
// (flow_scope, name_display); ("planned", "masked") when there is no such mobile account.
Result<std::pair<std::string, std::string>> mobile_user_view_scope(Connection& c, std::int64_t id);
Result<bool> mobile_user_can_start_early(Connection& c, std::int64_t id);

// Every mobile account, oldest first.
Result<std::vector<UserRow>> select_mobile_users(Connection& c);
Result<bool> mobile_user_exists(Connection& c, std::int64_t id);
struct MobilePermissions {
  std::string role;
  std::optional<std::string> scoped_educator_uuid;
  bool can_start_early = false;
  std::string flow_scope;
  std::string name_display;
};
// All five permission columns of a mobile account at once; answers the rows changed.
Result<std::int64_t> update_mobile_permissions(Connection& c, std::int64_t id, const MobilePermissions& p);
// The hash of a mobile account only; answers the rows changed.
Result<std::int64_t> update_mobile_password_hash(Connection& c, std::int64_t id, std::string_view password_hash);
// A mobile account only (its sessions go with it); answers the rows deleted.
Result<std::int64_t> delete_mobile_user(Connection& c, std::int64_t id);

// A live (not deleted, not merged) educator with this uuid.
Result<bool> live_educator_exists(Connection& c, std::string_view uuid);

// ---- sign-in columns of the settings row ----------------------------------------------------

struct AutoLoginRow {
  std::optional<std::int64_t> user_id;
  std::optional<Blob> password_enc;
  std::optional<Blob> password_nonce;
};
// Nothing when the settings row is missing.
Result<std::optional<AutoLoginRow>> select_auto_login(Connection& c);
Result<void> store_auto_login(Connection& c, std::int64_t user_id, const SealedSecret& password);
Result<void> clear_auto_login(Connection& c);
// The auto-login copy of that one account, if the stored one is its.
Result<void> clear_auto_login_of(Connection& c, std::int64_t user_id);
// Every browser and phone session of the account.
Result<std::int64_t> delete_sessions_of_user(Connection& c, std::int64_t user_id);
Result<void> update_remembered_username(Connection& c, const std::optional<std::string>& username);
Result<std::optional<std::string>> select_remembered_username(Connection& c);

Result<std::optional<UserRow>> select_user_by_username(Pool& pool, std::string_view username);
Result<std::int64_t> count_users(Pool& pool);

}  // namespace quorel::db
