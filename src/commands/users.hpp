// The local account commands of the desktop: who is signed in, signing out (locally, or at the
// hub in client mode), and the administration of the local accounts.
#pragma once

#include "commands/command.hpp"
#include "commands/reply.hpp"

#include "db/fwd.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The records are named, not used: their headers come with the units that read them.
namespace quorel::accounts {
struct ChangePasswordBody;
struct CreateUserBody;
struct DeleteUserBody;
struct LocalUser;
struct LocalUserSession;
struct LocalUserView;
struct ResetPasswordBody;
}  // namespace quorel::accounts

namespace quorel::commands {

struct CommandEntry;
struct NoArgs;


// Who is signed in (at the hub in client mode), and the name remembered for the sign-in form.
struct LocalUserSession : Command<"local_user_session", NoArgs, accounts::LocalUserSession> {};
// Signs out here (audited, auto sign-in cleared), or at the hub in client mode.
struct LocalUserLogout : Command<"local_user_logout", NoArgs, void> {};
// The web answers the wider record, with each account's mobile settings (`user_steps::list`).
struct LocalUserList : Command<"local_user_list", NoArgs, std::vector<accounts::LocalUserView>> {};
// The account writes' web routes run the same steps (`user_steps` below), as the web session's
// user; a refusal is answered by the web's reading of an account error (web_api/users.cpp).
// Without a signed-in user only while no desktop account exists ("session_required" otherwise).
struct LocalUserCreate : Command<"local_user_create", accounts::CreateUserBody, std::int64_t> {
  static constexpr WebForm web{.answer = WebAnswer::field, .field = "id"};
};
struct LocalUserDelete : Command<"local_user_delete", accounts::DeleteUserBody, void> {
  static constexpr WebForm web{.answer = WebAnswer::done};
};
struct LocalUserChangeOwnPassword : Command<"local_user_change_own_password", accounts::ChangePasswordBody, void> {
  static constexpr WebForm web{.answer = WebAnswer::done};
};
struct LocalUserAdminResetPassword : Command<"local_user_admin_reset_password", accounts::ResetPasswordBody, void> {
  static constexpr WebForm web{.answer = WebAnswer::done};
};

// Who acts on the accounts: the signed-in user (the desktop's, or the web session's), none on a
// desktop without a sign-in; and the session of theirs that stays signed in when they change their
// password (the browser that asks), every other one ending.
struct AccountActor {
  std::optional<std::int64_t> user_id;
  std::optional<std::string> kept_session_hash;
};

// The steps of the account list and writes on the database, written once: the desktop runs them on
// the blocking pool, the web route on its own thread. Each write answers its value and audit
// record, or the refusal's code text.
namespace user_steps {
// Every account as the web lists it; the desktop's list is the same without the mobile settings.
std::expected<std::vector<accounts::LocalUser>, std::string> list(db::Pool& pool);
std::expected<std::vector<accounts::LocalUserView>, std::string> list_views(db::Pool& pool);
using Step = std::expected<Changed<void>, std::string>;
std::expected<Changed<std::int64_t>, std::string> create(db::Pool& pool, const AccountActor& actor,
                                                         const accounts::CreateUserBody& body);
Step remove(db::Pool& pool, const AccountActor& actor, const accounts::DeleteUserBody& body);
Step change_own_password(db::Pool& pool, const AccountActor& actor, const accounts::ChangePasswordBody& body);
Step admin_reset_password(db::Pool& pool, const AccountActor& actor, const accounts::ResetPasswordBody& body);
}  // namespace user_steps

// The desktop entries of the declared commands above.
std::span<const CommandEntry> user_commands();

}  // namespace quorel::commands
