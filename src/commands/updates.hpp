// The update check of the desktop: whether the feed offers a newer version, and whether it is
// mandatory for the running one.
#pragma once

#include "commands/command.hpp"
#include "commands/reply.hpp"

#include <optional>
#include <span>
#include <string_view>

namespace quorel::desktop {
struct UpdateInfo;
}

namespace quorel::commands {

struct CommandEntry;
struct NoArgs;

// UpdateInfo, or null when nothing newer is offered.
struct CheckForUpdate : Command<"check_for_update", NoArgs, std::optional<desktop::UpdateInfo>> {};
// Downloads, verifies and installs the offered update; the program ends once the installer runs.
struct DownloadAndInstallUpdate : Command<"download_and_install_update", NoArgs, void> {};

// The desktop entries of the commands above.
std::span<const CommandEntry> update_commands();

}  // namespace quorel::commands
