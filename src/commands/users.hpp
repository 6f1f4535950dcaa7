// The local account commands of the desktop: who is signed in, signing out (locally, or at the
// hub in client mode), and the administration of the local accounts.
#pragma once

#include "commands/command.hpp"
#include "commands/reply.hpp"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

// The records are named, not used: their headers come with the units that read them.
namespace quorel::accounts {
struct ChangePasswordBody;
struct CreateUserBody;
struct DeleteUserBody;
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
struct LocalUserList : Command<"local_user_list", NoArgs, std::vector<accounts::LocalUserView>> {};
// Without a signed-in user only while no desktop account exists ("session_required" otherwise).
struct LocalUserCreate : Command<"local_user_create", accounts::CreateUserBody, std::int64_t> {};
struct LocalUserDelete : Command<"local_user_delete", accounts::DeleteUserBody, void> {};
struct LocalUserChangeOwnPassword : Command<"local_user_change_own_password", accounts::ChangePasswordBody, void> {};
struct LocalUserAdminResetPassword : Command<"local_user_admin_reset_password", accounts::ResetPasswordBody, void> {};

// The desktop entries of the declared commands above.
std::span<const CommandEntry> user_commands();

}  // namespace quorel::commands
