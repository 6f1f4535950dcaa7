// Where the program keeps its files on this machine, and the per-run overrides of the command line.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace quorel::platform {

// Names the program's folders under the user's data and configuration folders.
inline constexpr const char* kAppIdentifier = "quorel";

// Set once by run() from the command line, before anything reads them; lets copies run side by side.
struct RunOverrides {
  std::optional<std::filesystem::path> data_dir;
  std::optional<std::uint16_t> web_port;
  std::optional<std::uint16_t> lan_port;
  std::optional<std::uint16_t> ipc_bridge_port;
};
RunOverrides& run_overrides();

// The application data folder: --data-dir, else $XDG_DATA_HOME/quorel, else ~/.local/share/quorel.
// Not created here. Fails when neither the variables nor HOME say where the user's folders are.
std::expected<std::filesystem::path, std::string> app_data_dir();

// The configuration folder holding keys.json: $XDG_CONFIG_HOME/quorel, else ~/.config/quorel.
std::expected<std::filesystem::path, std::string> app_config_dir();

// Creates the folder with its missing parents and restricts it to the user (mode 0700). The
// error names the folder.
std::expected<void, std::string> create_private_dir(const std::filesystem::path& dir);

// Reads an environment variable; absent when unset.
std::optional<std::string> env(const char* name);

}  // namespace quorel::platform
