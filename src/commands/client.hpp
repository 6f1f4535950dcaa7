// The desktop commands of client mode (set up, change the hub, probe, show the link, forward a
// command or an export to the hub, reset) and the application-state commands a client-mode copy
// answers itself.
#pragma once

#include "commands/reply.hpp"

#include <nlohmann/json.hpp>

namespace quorel::commands {

runtime::awaitable<CommandReply> client_setup_command(core::AppHandle app, nlohmann::json args);
runtime::awaitable<CommandReply> client_set_hub_url_command(core::AppHandle app, nlohmann::json args);
runtime::awaitable<CommandReply> client_reset_command(core::AppHandle app, nlohmann::json args);
runtime::awaitable<CommandReply> client_probe_hub_command(core::AppHandle app, nlohmann::json args);
runtime::awaitable<CommandReply> client_info_command(core::AppHandle app, nlohmann::json args);
runtime::awaitable<CommandReply> client_api_call_command(core::AppHandle app, nlohmann::json args);
runtime::awaitable<CommandReply> client_export_command(core::AppHandle app, nlohmann::json args);

runtime::awaitable<CommandReply> is_setup_complete_command(core::AppHandle app, nlohmann::json args);
runtime::awaitable<CommandReply> get_app_mode_command(core::AppHandle app, nlohmann::json args);
runtime::awaitable<CommandReply> is_main_window_active_command(core::AppHandle app, nlohmann::json args);

// Writes the bytes to `path` through "<path>.part", synced, then renamed over it: a failed write
// leaves an existing file as it was. "write_failed: <error>".
std::expected<void, std::string> write_export_file(const std::string& path, const std::string& bytes);

}  // namespace quorel::commands
