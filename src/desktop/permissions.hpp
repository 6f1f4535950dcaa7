// Which of the shell's own commands ("plugin:" + component + "|" + command) the pages of a window
// may call: the resolved table of the main window's grants, kept as data. The program's own
// commands are not in it and never pass through it.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::desktop {

struct PermitEntry {
  std::vector<std::string> windows;   // label patterns (globs)
  std::vector<std::string> webviews;  // label patterns; none
  bool local = true;                  // pages the shell serves itself, not a remote address
  bool has_scope = false;             // no command scope
};

struct PermittedCommand {
  std::string key;
  std::vector<PermitEntry> entries;  // one per grant that reaches the command
};

// Sorted by key; every key starts with "plugin:".
struct PermittedCommands {
  std::vector<PermittedCommand> commands;
  std::vector<PermittedCommand> denied;  // empty

  const PermittedCommand* find(std::string_view key) const;
  std::size_t entry_count() const;
};

// The main window's table: 120 commands, 170 entries.
const PermittedCommands& permitted_commands();

// Whether `label` matches the glob `pattern` ("*" any run, "?" one character).
bool label_matches(std::string_view pattern, std::string_view label);

// Accepted when an entry of `key` names a window pattern that matches `window_label` and its
// execution context is that of the caller; else "Command {key} not allowed by ACL".
std::expected<void, std::string> check_shell_command(std::string_view key, std::string_view window_label, bool local,
                                                     const PermittedCommands& table = permitted_commands());

}  // namespace quorel::desktop
