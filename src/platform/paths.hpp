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

// The folders the program keeps in its data folder, under these names.
inline constexpr const char* kDataSubfolders[] = {"audit", "logs", "webview", "browser-profiles"};

// Why an entry of a folder the program keeps its user's data in cannot be used by user `uid`:
// `st` as lstat describes the entry, `target` what a link leads to (null for no link, or a link
// that leads nowhere), `folder` when the program keeps a folder under that name. Another user's
// entry, or a link to another user's, is refused: its owner could read, truncate or replace what
// the program keeps there. So is a link where a folder belongs (its target's owner would get
// everything written into it). None when the entry can be used.
std::optional<std::string> data_entry_refusal(const struct stat& st, const struct stat* target, bool folder,
                                              uid_t uid);

// The data folder at `dir`, a missing one included (made by this user, it is theirs), with what
// it holds: every entry, and everything in the program's own folders, judged by
// data_folder_refusal and data_entry_refusal. The text is the one line a refused start prints:
// the folder and why. Nothing is opened or changed.
std::expected<void, std::string> check_data_folder(const std::filesystem::path& dir);

// check_data_folder, then, when others could write into the folder, the folder made its user's
// alone (0700) and checked again, so that nothing they put there before it was closed is used.
// A folder refused at the first look is left as it was.
std::expected<void, std::string> take_data_folder(const std::filesystem::path& dir);

// Whether users other than `uid` may rename or replace the entries of a folder that `st`
// describes (links followed): its owner, unless that is `uid` or root; others with write access
// (the group's counts unless it is `gid`, the user's own) unless the sticky bit keeps each entry
// to its owner.
bool entries_replaceable_by_others(const struct stat& st, uid_t uid, gid_t gid);
// The nearest folder above `dir` whose entries others may replace (and with them `dir` or a
// folder on its way), for the warning of a start; none when there is none.
std::optional<std::filesystem::path> replaceable_parent(const std::filesystem::path& dir);

// Why a folder, as lstat describes it, is no runtime folder of user `uid`: it must be a folder
// itself (no link), the user's own, and closed to everybody else (mode 0700). None when it is.
std::optional<std::string> runtime_folder_refusal(const struct stat& st, uid_t uid);

// Reads an environment variable; absent when unset.
std::optional<std::string> env(const char* name);

}  // namespace quorel::platform
