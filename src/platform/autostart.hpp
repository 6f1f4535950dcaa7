// Start at logon on Linux desktops: an XDG autostart entry for this program.
#pragma once

#include "platform/paths.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorel::platform {

// $XDG_CONFIG_HOME/autostart (absolute values only), else ~/.config/autostart.
std::expected<std::filesystem::path, std::string> autostart_dir();

// The entry's text for the program at `exe` with `args`: each a quoted argument of the Exec key
// (a backslash, double quote, backtick and dollar escaped with a backslash, "%" doubled), and the
// value then string-escaped as every value of a desktop entry (each backslash doubled). An
// argument that is not valid UTF-8 (every value of an entry is UTF-8, so no launcher would read
// it) or that has a control character (a newline would end the key) is an error naming it.
std::expected<std::string, std::string> autostart_entry_text(const std::filesystem::path& exe,
                                                             const std::vector<std::string>& args = {});

// The root a program at `exe` (a resolved path) is installed in: <root> for
// <root>/versions/<v>/quorel with <root>/current a link. Whether the root is the user's own is
// for its users to judge.
std::optional<std::filesystem::path> install_root_of(const std::filesystem::path& exe);

// The program the entry starts: <root>/current/quorel for a program run from an install root, so
// that after an update switches `current` the next login starts the installed version, not the
// one that wrote the entry; any other program as it is.
std::filesystem::path autostart_program(const std::filesystem::path& exe);

// What the entry starts the program with: "--headless" for a run without a window, then the data
// folder and the ports of this run's command line (run_overrides; the desktop UI's port only
// without a window), so the login starts the same kind of program on the same database and
// ports. The environment is not carried: the entry would hold its keys in the clear.
std::vector<std::string> autostart_arguments(const RunOverrides& overrides, bool headless = false);

// Writes "quorel.desktop" into the autostart folder for the running program (autostart_program)
// and this run's
// options, replacing an earlier one. The folder is made when missing and must be the user's own
// (a link of theirs to a folder of theirs is fine): "the autostart folder DIR is refused: WHY"
// otherwise, and nothing is written.
std::expected<void, std::string> write_autostart_entry(bool headless = false);

// Whether the autostart folder holds the program's entry.
std::expected<bool, std::string> autostart_entry_exists();

// Removes the entry; no entry is no error.
std::expected<void, std::string> remove_autostart_entry();

}  // namespace quorel::platform
