// Where the program keeps its files on this machine, and the per-run overrides of the command line.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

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
// error names the folder. A folder that belongs to another user is refused, not taken over: its
// owner could still move what it holds.
std::expected<void, std::string> create_private_dir(const std::filesystem::path& dir);

// Why an existing folder, as `st` describes it (links followed), cannot hold the data of user
// `uid`: it is no folder, or another user owns it (and could move the lock that keeps a second
// copy off the database). None when it can: a folder of the user's own is made private at start.
std::optional<std::string> data_folder_refusal(const struct stat& st, uid_t uid);
// The same for the data folder at `dir`, a missing one included (made by this user, it is theirs);
// the text is the one line a refused start prints: the folder and why.
std::expected<void, std::string> check_data_folder(const std::filesystem::path& dir);

// Why a folder, as lstat describes it, is no runtime folder of user `uid`: it must be a folder
// itself (no link), the user's own, and closed to everybody else (mode 0700). None when it is.
std::optional<std::string> runtime_folder_refusal(const struct stat& st, uid_t uid);

// Reads an environment variable; absent when unset.
std::optional<std::string> env(const char* name);

}  // namespace quorel::platform
