// The local user accounts (desktop and mobile): names, password hashes and the account
// operations. Blocking: coroutines call these through runtime::spawn_blocking.
//
// Password hashes are PHC strings "$pbkdf2-sha256$i=<rounds>,l=32$<salt>$<hash>". New hashes use
// kPasswordRounds; older strings (any rounds, also pbkdf2-sha512) keep verifying, and a sign-in
// that verifies one rewrites it with the current work factor (upgrade_password_hash).
#pragma once

#include "accounts/records.hpp"
#include "db/connection.hpp"
#include "db/queries/users.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::db {
class Pool;
}

namespace quorel::accounts {

using UserRow = db::UserRow;

inline constexpr std::uint32_t kPasswordRounds = 600'000;

// The work factor new hashes get, and below which a stored hash is upgraded: kPasswordRounds.
// Test programs lower it around cases that create and sign in accounts by the dozen, where PBKDF2
// at 600,000 rounds was most of their run time; the product never calls the setter.
std::uint32_t password_rounds();
void set_password_rounds(std::uint32_t rounds);

struct LocalUserError {
  enum class Kind {
    invalid_username,
    hash,
    verify,
    db,
    username_taken,
    user_not_found,
    last_user_protected,
    invalid_role,
    invalid_scoped_educator,
    empty_password,
  };
  Kind kind;
  std::string detail;  // the library's or database's text for hash, verify and db

  static LocalUserError of(Kind k, std::string d = {}) { return {k, std::move(d)}; }
  bool operator==(const LocalUserError&) const = default;
};

// "invalid_username", "hash_error: …", "verify_error: …", "db: …", "username_taken",
// "user_not_found", "last_user_protected", "invalid_role", "invalid_scoped_educator",
// "empty_password".
std::string local_user_error_text(const LocalUserError& e);

template <class T>
using UserResult = std::expected<T, LocalUserError>;

// Trimmed; I to ı, İ to i, Ç Ğ Ö Ş Ü to their small letters, everything else to its lower case.
std::string normalize_username(std::string_view raw);
// 3 to 32 characters after normalizing, each a letter or digit of any script or "-", ".", "_".
// The longest user name an account may have, in characters.
inline constexpr std::size_t kMaxUsernameChars = 32;

UserResult<void> validate_username(std::string_view raw);

UserResult<std::string> hash_password(std::string_view password);
// The same with another work factor (benchmarks and tests of older hashes).
UserResult<std::string> hash_password_with_rounds(std::string_view password, std::uint32_t rounds);
// true when the password matches; false for a mismatch and for a PHC string of a kind this
// scheme does not know; `verify` only when the text is no PHC string at all.
UserResult<bool> verify_password(std::string_view password, std::string_view stored_hash);
// A sign-in under a name no account of the channel has must cost what a wrong password costs, or
// the answer's time tells which names exist. unknown_account_hash is a hash of the current work
// factor (password_rounds) that no password matches, made once per work factor;
// verify_for_unknown_account spends one verification against it and forgets the result.
std::string unknown_account_hash();
void verify_for_unknown_account(std::string_view password);
// The PBKDF2 rounds run by this process so far (hashes and verifications): what tests compare to
// see that two sign-in paths do the same work.
std::uint64_t pbkdf2_rounds_run();

// Whether a stored hash should be rewritten with the current work factor.
bool password_hash_needs_upgrade(std::string_view stored_hash);

// Looks the name up in its normal form.
UserResult<std::optional<UserRow>> find_user_by_username(db::Connection& c, std::string_view raw_name);
UserResult<std::optional<UserRow>> find_user_by_username(db::Pool& pool, std::string_view raw_name);
UserResult<std::optional<UserRow>> find_user_by_id(db::Pool& pool, std::int64_t id);
UserResult<std::vector<UserRow>> list_users(db::Pool& pool);
UserResult<std::int64_t> count_users(db::Pool& pool);
// Desktop accounts only: a first account may be created before anyone can sign in.
UserResult<std::int64_t> count_desktop_users(db::Pool& pool);
// The remembered sign-in name of the settings row; none when absent or unreadable.
std::optional<std::string> load_remembered_username(db::Pool& pool);

// The display name is validated as a user name and is its source; answers the new id. An empty
// password is empty_password.
UserResult<std::int64_t> create_desktop_user(db::Pool& pool, std::string_view display_name, std::string_view password);
// Hashes, then stores; user_not_found when no account has the id (of either kind).
UserResult<void> set_user_password_hash(db::Pool& pool, std::int64_t user_id, std::string_view password);
UserResult<void> clear_auto_login(db::Pool& pool);
// Counts the committed changes that end browser sessions: a sign-out, a password change or
// reset, a deleted account. A session that a server remembers in memory is trusted only while
// this count is what it was before the session was read, so each such change is seen by the very
// next request. Every writer of such a change calls note_session_revocation once it has
// committed.
std::uint64_t session_revocations();
void note_session_revocation();

// A password reset (by recovery or by an administrator): the new hash, and in the same
// transaction the end of everything the old password opened: the account's auto-login copy and
// its browser and phone sessions. user_not_found when no account has the id.
UserResult<void> reset_user_password(db::Pool& pool, std::int64_t user_id, std::string_view password);

// After a successful sign-in with `password`: rewrites a hash of an older work factor with the
// current one, unless the stored hash has changed meanwhile. Answers whether it rewrote.
UserResult<bool> upgrade_password_hash(db::Pool& pool, const UserRow& user, std::string_view password);

// Deletes the account unless it is the last one (last_user_protected); answers the display name
// it had, for the audit record. The read, the count and the delete run in one BEGIN IMMEDIATE
// transaction, so two deletes at once cannot remove the last two accounts.
UserResult<std::optional<std::string>> delete_local_user(db::Pool& pool, std::int64_t user_id);
// false when the old password does not match (nothing is changed then); an empty new password is
// empty_password. The new hash ends, in the same transaction, the account's stored auto-login and
// its browser and phone sessions, except the caller's own (its token hash, when given).
UserResult<bool> change_own_password(db::Pool& pool, std::int64_t user_id, std::string_view old_password,
                                     std::string_view new_password,
                                     const std::optional<std::string>& keep_session_hash = std::nullopt);
// An administrator's reset (reset_user_password) of a non-empty password; answers the account's
// username, read before the update, for the audit record.
UserResult<std::optional<std::string>> admin_reset_password(db::Pool& pool, std::int64_t user_id,
                                                            std::string_view new_password);

UserResult<std::optional<std::string>> mobile_user_scoped_educator(db::Pool& pool, std::int64_t user_id);
UserResult<std::pair<std::string, std::string>> mobile_user_view_scope(db::Pool& pool, std::int64_t user_id);
UserResult<bool> mobile_user_can_start_early(db::Pool& pool, std::int64_t user_id);
// No uuid: no restriction. Otherwise it must name a live educator.
UserResult<void> educator_exists(db::Connection& c, const std::optional<std::string>& uuid);

// The command's body is the input: role "viewer" or "manager", exactly; the table accepts
// flow_scope 'all' and 'planned', name_display 'masked' and 'plain'.
using MobileUserInput = MobileUserCreateBody;
// Checks the name and role, hashes, then checks the name is free and the educator is live and
// inserts, all in one "BEGIN IMMEDIATE" transaction. Answers the new id.
UserResult<std::int64_t> create_mobile_user(db::Pool& pool, const MobileUserInput& input);

// ---- administration of mobile accounts: every statement on one account is limited to mobile
// accounts, so a desktop account's id answers user_not_found and is never touched.

UserResult<std::vector<UserRow>> list_mobile_users(db::Pool& pool);
// invalid_role before the database is touched; then, in one "BEGIN IMMEDIATE" transaction, the
// account must exist (user_not_found) and the educator be live (invalid_scoped_educator) before
// all five columns are replaced.
UserResult<void> update_mobile_user_permissions(db::Pool& pool, std::int64_t user_id,
                                                const db::MobilePermissions& permissions);
// empty_password for ""; the new hash and, in the same transaction, the end of the account's
// sessions: a phone signed in with the old password does not stay signed in.
UserResult<void> reset_mobile_user_password(db::Pool& pool, std::int64_t user_id, std::string_view password);
UserResult<void> delete_mobile_user(db::Pool& pool, std::int64_t user_id);

}  // namespace quorel::accounts
