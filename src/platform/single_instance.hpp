// One running copy per data folder: the first start holds a lock in the data folder itself and
// listens on a Unix socket in the user's runtime folder; a later start on the same folder hands
// its arguments over through that socket and ends, and ends as well when there is no socket to
// hand over to.
#pragma once

#include "platform/shell.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::platform {

using SecondStartCallback = std::function<void(const std::vector<std::string>& args, const std::string& cwd)>;

// Held by the copy that runs; listens until destroyed.
class SingleInstance {
 public:
  virtual ~SingleInstance() = default;
  virtual const std::filesystem::path& socket_path() const = 0;
};

// The lock file of a data folder, held by the copy that runs on it. The folder is the user's own
// (mode 0700): no folder another user can make first decides whether two copies share one.
inline constexpr const char* kDataFolderLockName = "quorel.lock";

struct InstanceClaim {
  // Set when this process is the one that runs.
  std::unique_ptr<SingleInstance> primary;
  // Otherwise: whether the running copy took the hand-over.
  bool handed_over = false;
  std::string error;  // why the hand-over failed
  std::optional<long> running_pid;  // the running copy's process, once it was reached
};

// The user's runtime folder: $XDG_RUNTIME_DIR when it is a folder of the user's own closed to
// others (runtime_folder_refusal), else a private folder under /tmp owned by the user
// ("/tmp/quorel-<uid>", mode 0700, made when missing; refused when it is anything else).
std::expected<std::filesystem::path, std::string> runtime_dir();
// $XDG_RUNTIME_DIR when it is set, whatever it is.
std::optional<std::filesystem::path> runtime_dir_from_environment();
// "/tmp/quorel-<uid>".
std::filesystem::path fallback_runtime_dir();

// Why a folder is no runtime folder of this user, by the judge of the user's own
// (platform/ownership.hpp): it must be a folder itself (no link), theirs, and closed to other
// users. The text begins "it ". None when it is one.
std::optional<std::string> runtime_folder_refusal(const std::filesystem::path& dir);

// The socket name of a data folder: "quorel-" + 16 hex digits of its path's hash + ".sock".
std::string instance_socket_name(const std::filesystem::path& data_dir);

// Claims the instance whose socket is `dir`/`name`. An error means the question could not be
// asked at all (no runtime folder, no lock file); the caller may then run without the guard. The
// copy that runs removes its socket and lock file when it ends, and `dir` too, when asked, if
// nothing else is left in it. Without `hand_over_when_held`, a socket whose lock is held is not
// sent this start: the claim answers no primary and no hand-over at once.
std::expected<InstanceClaim, std::string> claim_single_instance(const std::filesystem::path& dir,
                                                                std::string_view name,
                                                                const std::vector<std::string>& args,
                                                                const std::string& cwd,
                                                                SecondStartCallback on_second,
                                                                bool remove_dir_when_done = false,
                                                                bool hand_over_when_held = true);

// A shell's claim at the start of its run, for this program's data folder: the guard to keep
// while running, or none when this start ends (another copy runs on the folder, whether or not it
// took the hand-over, or the folder's lock cannot be taken). The guard is null only when the
// data folder cannot be named or made, so that there is nothing two copies could share. A start
// that holds the folder's lock runs whatever the runtime folder holds: without a socket of its
// own there, the guard holds the folder's lock alone, and a second start then ends without
// handing over.
std::optional<std::unique_ptr<SingleInstance>> claim_for_shell(SecondStartCallback on_second);

// The same for `shell`: a second start goes to the handler `on_second` holds at that moment, read
// under `mu` (both the shell's own, which outlive the guard it keeps while running).
std::optional<std::unique_ptr<SingleInstance>> claim_for_shell(Shell& shell, std::mutex& mu,
                                                               const SecondInstanceHandler& on_second);

}  // namespace quorel::platform
