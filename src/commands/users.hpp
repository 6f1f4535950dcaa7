// The local account commands of the desktop: who is signed in, signing out (locally, or at the
// hub in client mode), and the administration of the local accounts.
#pragma once

#include "commands/reply.hpp"

namespace quorel::commands {

runtime::awaitable<CommandReply> local_user_session_command(core::AppHandle app, nlohmann::json args);
runtime::awaitable<CommandReply> local_user_logout_command(core::AppHandle app, nlohmann::json args);
runtime::awaitable<CommandReply> local_user_list_command(core::AppHandle app, nlohmann::json args);
// Without a signed-in user only while no desktop account exists ("session_required" otherwise).
runtime::awaitable<CommandReply> local_user_create_command(core::AppHandle app, nlohmann::json args);
runtime::awaitable<CommandReply> local_user_delete_command(core::AppHandle app, nlohmann::json args);
runtime::awaitable<CommandReply> local_user_change_own_password_command(core::AppHandle app, nlohmann::json args);
runtime::awaitable<CommandReply> local_user_admin_reset_password_command(core::AppHandle app, nlohmann::json args);

}  // namespace quorel::commands
