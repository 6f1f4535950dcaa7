// Signing the running program in to, and out of, the Zuv server.
#pragma once

#include "commands/dispatcher.hpp"

namespace quorel::commands {

// login: username, password. Signs the running Zuv client in with that account and keeps it for
// later silent sign-ins; "client_unavailable" without a client, else the sign-in's error text.
// The pollers go on with the new tokens at their next request.
runtime::awaitable<CommandReply> login_command(core::AppHandle app, nlohmann::json args);

// logout: stops the pollers and the mobile watcher and publishers, forgets the Zuv client and
// deletes the stored Zuv credentials. Always null.
runtime::awaitable<CommandReply> logout_command(core::AppHandle app, nlohmann::json args);

}  // namespace quorel::commands
