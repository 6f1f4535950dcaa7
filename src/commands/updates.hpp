// The update check of the desktop: whether the feed offers a newer version, and whether it is
// mandatory for the running one.
#pragma once

#include "commands/reply.hpp"

namespace quorel::commands {

// UpdateInfo, or null when nothing newer is offered.
runtime::awaitable<CommandReply> check_for_update_command(core::AppHandle app, nlohmann::json args);
// Downloads, verifies and installs the offered update; the program ends once the installer runs.
runtime::awaitable<CommandReply> download_and_install_update_command(core::AppHandle app, nlohmann::json args);

}  // namespace quorel::commands
