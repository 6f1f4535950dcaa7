// The desktop commands of the provider settings that need no local database.
#pragma once

#include "commands/dispatcher.hpp"

namespace quorel::commands {

// yopeck_discover_database: serverUrl, username, password; the Yo-Peck databases the login sees
// on the server, signed in to "master". Answers before the setup too.
runtime::awaitable<CommandReply> yopeck_discover_database_command(core::AppHandle app, nlohmann::json args);

}  // namespace quorel::commands
