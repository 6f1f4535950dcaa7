// Where the program keeps its files on this machine, and the per-run overrides of the command line.
#pragma once

#include "platform/ownership.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>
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

// The folders the program keeps in its data folder, under these names.
inline constexpr const char* kDataSubfolders[] = {"audit", "logs", "webview", "browser-profiles"};

// What the start's look at the data folder found, for take_data_folder.
struct DataFolderLook {
  bool exists = false;
  bool open_to_others = false;  // others could write into it until it is closed
  dev_t dev = 0;
  ino_t ino = 0;
  // What browser-profiles holds: profiles a run left behind, not looked into (they are swept).
  std::vector<std::string> profiles;
};

// The data folder at `dir`, a missing one included (made by this user, it is theirs), with what
// it holds, judged by the one judge of the user's own (platform/ownership.hpp): the folder itself
// (its mode aside: the start makes it private), every entry, and everything in the program's
// own folders, which must be folders, not links; links elsewhere are judged by what they lead
// to, and a link that leads nowhere is taken. Each entry is looked at once, by one stat relative
// to its open folder. What browser-profiles holds is judged but not looked into: a run that
// crashed left it, and take_data_folder sweeps it. The text is the one line a refused start
// prints: "the data folder DIR is refused: WHY", WHY "it …" for the folder and "its entry NAME …"
// for what it holds. Nothing is opened for writing or changed.
std::expected<DataFolderLook, std::string> check_data_folder(const std::filesystem::path& dir);

// After check_data_folder (and every other look of the start) accepted it: when others could
// write into the folder it is made its user's alone (0700) and looked at again, so that nothing
// they put there before it was closed is used; then the browser profiles a crashed run left are
// swept, unless another copy holds the folder's lock (its sign-in may be under way): then they
// are looked into instead. A folder refused at the first look is left as it was.
std::expected<void, std::string> take_data_folder(const std::filesystem::path& dir, const DataFolderLook& look);
// check_data_folder, then take_data_folder.
std::expected<void, std::string> take_data_folder(const std::filesystem::path& dir);

// entries_replaceable_by_others: in platform/ownership.hpp, with the judge.
// The nearest folder above `dir` whose entries others may replace (and with them `dir` or a
// folder on its way), for the warning of a start; none when there is none.
std::optional<std::filesystem::path> replaceable_parent(const std::filesystem::path& dir);

// Removes `name` of the open folder `at` with all it holds, never through a link; what cannot be
// removed stays.
void remove_tree_at(int at, const char* name);

// Reads an environment variable; absent when unset.
std::optional<std::string> env(const char* name);

}  // namespace quorel::platform
