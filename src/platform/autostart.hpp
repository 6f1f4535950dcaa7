// Start at logon on Linux desktops: an XDG autostart entry for this program.
#pragma once

#include "platform/paths.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace quorel::platform {

// $XDG_CONFIG_HOME/autostart (absolute values only), else ~/.config/autostart.
std::expected<std::filesystem::path, std::string> autostart_dir();

// The entry's text for the program at `exe` with `args`: each quoted as desktop entries quote
// arguments.
std::string autostart_entry_text(const std::filesystem::path& exe, const std::vector<std::string>& args = {});

// What the entry starts the program with: "--headless" for a run without a window, then the data
// folder and the ports of this run's command line (run_overrides; the desktop UI's port only
// without a window), so the login starts the same kind of program on the same database and
// ports. The environment is not carried: the entry would hold its keys in the clear.
std::vector<std::string> autostart_arguments(const RunOverrides& overrides, bool headless = false);

// Writes "quorel.desktop" into the autostart folder for the running program and this run's
// options, replacing an earlier one.
std::expected<void, std::string> write_autostart_entry(bool headless = false);

// Whether the autostart folder holds the program's entry.
std::expected<bool, std::string> autostart_entry_exists();

// Removes the entry; no entry is no error.
std::expected<void, std::string> remove_autostart_entry();

}  // namespace quorel::platform
