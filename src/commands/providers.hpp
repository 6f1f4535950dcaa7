// The desktop commands of the provider settings: the Yo-Peck database listing, which needs no
// local database, and the state of the stored WEÇOS session.
#pragma once

#include "commands/dispatcher.hpp"

namespace quorel::commands {

// yopeck_discover_database: serverUrl, username, password; the Yo-Peck databases the login sees
// on the server, signed in to "master". Answers before the setup too.
runtime::awaitable<CommandReply> yopeck_discover_database_command(core::AppHandle app, nlohmann::json args);

// wecos_session_status: when the stored WEÇOS session was obtained (its `obtained_at` text), or
// null; "pool_unavailable" without the local database (a client-mode copy asks its hub).
runtime::awaitable<CommandReply> wecos_session_status_command(core::AppHandle app, nlohmann::json args);

}  // namespace quorel::commands
