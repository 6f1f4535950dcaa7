// The local account commands of the desktop: who is signed in, signing out (locally, or at the
// hub in client mode), and the administration of the local accounts.
#pragma once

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
struct LocalUserSession {
  static constexpr std::string_view name = "local_user_session";
  using Body = NoArgs;
  using Answer = accounts::LocalUserSession;
};
// Signs out here (audited, auto sign-in cleared), or at the hub in client mode.
struct LocalUserLogout {
  static constexpr std::string_view name = "local_user_logout";
  using Body = NoArgs;
  using Answer = void;
};
struct LocalUserList {
  static constexpr std::string_view name = "local_user_list";
  using Body = NoArgs;
  using Answer = std::vector<accounts::LocalUserView>;
};
// Without a signed-in user only while no desktop account exists ("session_required" otherwise).
struct LocalUserCreate {
  static constexpr std::string_view name = "local_user_create";
  using Body = accounts::CreateUserBody;
  using Answer = std::int64_t;
};
struct LocalUserDelete {
  static constexpr std::string_view name = "local_user_delete";
  using Body = accounts::DeleteUserBody;
  using Answer = void;
};
struct LocalUserChangeOwnPassword {
  static constexpr std::string_view name = "local_user_change_own_password";
  using Body = accounts::ChangePasswordBody;
  using Answer = void;
};
struct LocalUserAdminResetPassword {
  static constexpr std::string_view name = "local_user_admin_reset_password";
  using Body = accounts::ResetPasswordBody;
  using Answer = void;
};

// The desktop entries of the declared commands above.
std::span<const CommandEntry> user_commands();

}  // namespace quorel::commands
