// The shell's own commands as the pages call them: "plugin:" + component + "|" + command. Each
// call is checked against the window's permission table first, then runs the shell facility's
// operation. The program's own commands never come here.
#pragma once

#include "desktop/app_context.hpp"
#include "platform/shell.hpp"

#include <nlohmann/json_fwd.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace quorel::desktop {

// Whether a command name is one of the shell's own ("plugin:...").
bool is_shell_command(std::string_view command);

struct ShellCaller {
  std::string window = "main";  // the calling window's label
  bool local = true;            // the page is the shell's own content
};

// Answers the result as JSON text, or the error text: "Command {key} not allowed by ACL" for a
// call the table refuses, "not supported: {key}" for a permitted command this program does not
// carry out.
std::expected<std::string, std::string> invoke_shell_command(platform::Shell& shell, const AppContext& context,
                                                             std::string_view key, const nlohmann::json& args,
                                                             const ShellCaller& caller = {});

// "#rrggbb", "#rrggbbaa", [r, g, b] or [r, g, b, a], {r, g, b[, a]}; null: the default colour.
std::expected<std::optional<platform::Rgba>, std::string> parse_color(const nlohmann::json& value);

}  // namespace quorel::desktop
