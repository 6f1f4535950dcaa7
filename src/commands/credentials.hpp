// What is stored of this copy's Zuv account: its user name and address, and (to a signed-in
// local user only) its password.
#pragma once

#include "commands/reply.hpp"

namespace quorel::commands {

// {username, server_url}, or null when no account is stored.
runtime::awaitable<CommandReply> get_stored_credentials_meta_command(core::AppHandle app, nlohmann::json args);
// The opened password as a JSON string, or null; "session_required" without a signed-in local
// user. Each reveal is audited, without the secret.
runtime::awaitable<CommandReply> get_stored_credentials_password_command(core::AppHandle app, nlohmann::json args);

}  // namespace quorel::commands
