// One running copy per data folder: the first start holds a lock and listens on a Unix socket in
// the user's runtime folder; a later start hands its arguments over through that socket and ends.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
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

struct InstanceClaim {
  // Set when this process is the one that runs.
  std::unique_ptr<SingleInstance> primary;
  // Otherwise: whether the running copy took the hand-over.
  bool handed_over = false;
  std::string error;  // why the hand-over failed
  std::optional<long> running_pid;  // the running copy's process, once it was reached
};

// The user's runtime folder: $XDG_RUNTIME_DIR, else a private folder under /tmp owned by the user
// ("/tmp/quorel-<uid>", mode 0700, made when missing; refused when it is anything else).
std::expected<std::filesystem::path, std::string> runtime_dir();
// $XDG_RUNTIME_DIR when it is set.
std::optional<std::filesystem::path> runtime_dir_from_environment();

// The socket name of a data folder: "quorel-" + 16 hex digits of its path's hash + ".sock".
std::string instance_socket_name(const std::filesystem::path& data_dir);

// Claims the instance whose socket is `dir`/`name`. An error means the question could not be
// asked at all (no runtime folder, no lock file); the caller may then run without the guard. The
// copy that runs removes its socket and lock file when it ends, and `dir` too, when asked, if
// nothing else is left in it.
std::expected<InstanceClaim, std::string> claim_single_instance(const std::filesystem::path& dir,
                                                                std::string_view name,
                                                                const std::vector<std::string>& args,
                                                                const std::string& cwd,
                                                                SecondStartCallback on_second,
                                                                bool remove_dir_when_done = false);

// A shell's claim at the start of its run, for this program's data folder: the guard to keep
// while running (null when the program runs unguarded, which it does rather than not at all when
// the question cannot be asked), or none when this start was handed to the copy that runs.
std::optional<std::unique_ptr<SingleInstance>> claim_for_shell(SecondStartCallback on_second);

}  // namespace quorel::platform
