// Downloading, verifying and installing an offered update on Linux. A downloaded package is code
// that will run here: it is held in memory, checked against the release key of the settings, and
// only then written to disk. Installation needs a user-owned root laid out as
//   <root>/versions/<version>/quorel   one folder per installed version
//   <root>/current -> versions/<v>     the version that starts
// and is done by a helper (this binary started with --apply-update) once the program has ended,
// which unpacks only the bytes whose digest the signature was checked over.
#pragma once

#include "desktop/updater.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace quorel::desktop {

inline constexpr std::size_t kMaxUpdatePackage = 512u * 1024u * 1024u;
inline constexpr std::string_view kUpdateProgressEvent = "update_progress";
inline constexpr std::string_view kUpdateReadyEvent = "update_ready";
inline constexpr std::string_view kUpdateFailedLog = "update-failed.log";
inline constexpr std::string_view kProgramFile = "quorel";

using UpdatePublicKey = std::array<std::uint8_t, 32>;

// The release key: base64 of the 32 raw bytes or of the DER SubjectPublicKeyInfo
// (`openssl pkey -pubout -outform DER`).
std::expected<UpdatePublicKey, std::string> parse_update_public_key(std::string_view text);

// The text a release signature signs: "quorel-update\n" + target + "\n" + version + "\n" +
// the lower-case hex SHA-256 of the package.
std::string update_signed_message(std::string_view target, std::string_view version, std::string_view package);

// Whether `package` is the release `version` signed with the key, and newer than the running
// version (no downgrade, no reinstall); the error says why not.
std::expected<void, std::string> verify_update_package(const UpdatePublicKey& key, std::string_view version,
                                                       std::string_view running_version, std::string_view package,
                                                       std::string_view signature_b64);

// The same check with the package's digest (lower-case hex SHA-256) in place of its bytes.
std::expected<void, std::string> verify_update_digest(const UpdatePublicKey& key, std::string_view version,
                                                      std::string_view running_version, std::string_view sha256_hex,
                                                      std::string_view signature_b64);

struct DownloadedPackage {
  std::string bytes;
  std::string sha256_hex;  // hashed piece by piece while it arrived
};

// GET of the package asking for application/octet-stream, held in memory up to the cap;
// `on_piece(length, content_length)` for every piece before it is kept.
std::expected<DownloadedPackage, std::string> download_update_package(
    std::string_view url, const std::function<void(std::size_t, std::optional<std::uint64_t>)>& on_piece,
    std::size_t cap = kMaxUpdatePackage, std::optional<std::string> ca_file = std::nullopt);

struct InstallRoot {
  std::filesystem::path root;
  std::string running_version;  // the folder name under versions/
};

// What the updater answers for a copy it does not look after.
inline constexpr std::string_view kManagedInstall = "this installation is managed by the package manager; update it there";

// The root the program runs from: `exe` (a resolved path) must be <root>/versions/<v>/quorel,
// <root>/current a link, the root and its versions folder this user's (else kManagedInstall)
// and accepted by the one judge of the user's own (platform/ownership.hpp), and no folder above
// the root one whose entries other users may replace. A refusal of the user's own root is one
// line: "the install root ROOT is refused for self-update: WHY".
std::expected<InstallRoot, std::string> find_install_root(const std::filesystem::path& exe);

// At the program's start: for a copy in an install root, the refusal line of find_install_root
// (none for a copy the package manager looks after); an accepted root loses what a killed update
// left in it (.staged-*, versions/.unpack-*, .current-*), unless an update holds the root now.
std::optional<std::string> judge_root_and_sweep_killed_update(const std::filesystem::path& exe);

// A verified package written to a fresh 0700 folder inside the install root (which nobody else may
// write to), to a file created for it alone.
std::expected<std::filesystem::path, std::string> stage_update_package(std::string_view package,
                                                                       const std::filesystem::path& root);

// The staged package's bytes, read once through one descriptor (a plain file, no link) and taken
// only when their SHA-256 is `sha256_hex`, the digest the release signature was checked over:
// whatever happened to the file or its folder since, only those bytes are unpacked.
std::expected<std::string, std::string> read_checked_package(const std::filesystem::path& package,
                                                             std::string_view sha256_hex);

// A version name usable as a folder under versions/.
bool valid_version_folder(std::string_view version);

// Unpacks the bytes of a tar (ustar) package into `dest`, which must not exist yet: regular files
// and folders only, relative names without "..". Errors name the refused entry.
std::expected<void, std::string> unpack_update_package(std::string_view package, const std::filesystem::path& dest);

struct ApplyUpdateArgs {
  std::filesystem::path package;
  std::string sha256_hex;  // of the bytes whose signature was checked
  std::string version;
  std::filesystem::path root;
  pid_t wait_pid = 0;
  std::vector<std::string> program_args;  // passed on to the version that starts
};

// "--apply-update PKG --sha256 HEX --version V --root R --wait-pid P [-- ARGS...]"; nothing when
// argv does not start the helper, else the arguments or their error.
std::optional<std::expected<ApplyUpdateArgs, std::string>> parse_apply_update_args(const std::vector<std::string>& args);

enum class UpdateApplied { installed, already_installed };

// The helper's work. It opens the root once, judges that descriptor as find_install_root does
// and works from it alone: waits for the old process to end (one helper at a time per root),
// reads the package from the root's own staged folder and unpacks it into versions/<v> only when
// it is the checked one (read_checked_package), switches `current` in one rename and starts the
// version `current` names, inside its folder as opened from the root. A version that `current`
// names already (another update got there first) is only started. On failure `current` stays as
// it was, the reason goes to the root's update-failed.log and the old version is started again.
// Answers the error, if any, after the start.
std::expected<UpdateApplied, std::string> apply_update(const ApplyUpdateArgs& args);

// The whole download and install, blocking. `emit(name, payload)` sends the shell events;
// `launch_helper(args)` starts the helper and asks the program to end; success means the
// installation is under way. Errors are "updater builder: ...", "updater check: ...", "no_update_available" and
// "download_and_install: ...".
struct InstallHooks {
  std::function<void(std::string_view name, std::string payload)> emit;
  std::function<std::expected<void, std::string>(const ApplyUpdateArgs&)> launch_helper;
  std::filesystem::path exe;  // the running program, resolved
};
std::expected<void, std::string> download_and_install(const UpdaterConfig& config, std::string_view running_version,
                                                      const InstallHooks& hooks);

// Starts `exe` with `args` for the user (platform::spawn_for_user), detached: in a session of its
// own, the standard descriptors only, default signals, the start's mask, not waited for; the
// error when it cannot.
std::expected<void, std::string> start_detached(const std::filesystem::path& exe, const std::vector<std::string>& args);

}  // namespace quorel::desktop
