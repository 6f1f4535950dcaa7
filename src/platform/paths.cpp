#include "platform/paths.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <unistd.h>

namespace quorel::platform {

RunOverrides& run_overrides() {
  static RunOverrides o;
  return o;
}

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

namespace {
std::expected<std::filesystem::path, std::string> user_dir(const char* xdg_var, const char* home_rel) {
  if (auto x = env(xdg_var); x && !x->empty() && std::filesystem::path(*x).is_absolute()) {
    return std::filesystem::path(*x) / kAppIdentifier;
  }
  auto home = env("HOME");
  if (!home || home->empty()) {
    return std::unexpected(std::string("the user's home folder is unknown (HOME is unset)"));
  }
  return std::filesystem::path(*home) / home_rel / kAppIdentifier;
}
}  // namespace

std::expected<std::filesystem::path, std::string> app_data_dir() {
  if (run_overrides().data_dir) return *run_overrides().data_dir;
  return user_dir("XDG_DATA_HOME", ".local/share");
}

std::expected<std::filesystem::path, std::string> app_config_dir() {
  return user_dir("XDG_CONFIG_HOME", ".config");
}

std::expected<void, std::string> create_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  // The folder is named: "Read-only file system" alone does not say which one to fix.
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected("cannot create the folder " + dir.string() + ": " + ec.message());
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    return std::unexpected("cannot read the folder " + dir.string() + ": " + std::strerror(errno));
  }
  // Changing its mode would not make it ours (root may change any folder's mode).
  if (st.st_uid != ::geteuid()) {
    return std::unexpected(fmt::format("the folder {} belongs to another user (uid {})", dir.string(), st.st_uid));
  }
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                               ec);
  if (ec) return std::unexpected("cannot restrict the folder " + dir.string() + " to its owner: " + ec.message());
  return {};
}

std::optional<std::string> data_folder_refusal(const struct stat& st, uid_t uid) {
  if (!S_ISDIR(st.st_mode)) return std::string("it is not a folder");
  // A folder of the user's own is made private by the start (create_private_dir), whatever its mode.
  if (st.st_uid != uid) return fmt::format("it belongs to another user (uid {})", st.st_uid);
  return std::nullopt;
}

std::expected<void, std::string> check_data_folder(const std::filesystem::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(fmt::format("the data folder {} cannot be read: {}", dir.string(), std::strerror(errno)));
  }
  if (auto why = data_folder_refusal(st, ::geteuid())) {
    return std::unexpected(fmt::format("the data folder {} is refused: {}", dir.string(), *why));
  }
  return {};
}

std::optional<std::string> runtime_folder_refusal(const struct stat& st, uid_t uid) {
  if (S_ISLNK(st.st_mode)) return std::string("it is a link");
  if (!S_ISDIR(st.st_mode)) return std::string("it is not a folder");
  if (st.st_uid != uid) return fmt::format("it belongs to another user (uid {})", st.st_uid);
  if ((st.st_mode & 077) != 0) return fmt::format("it is open to other users (mode {:04o})", st.st_mode & 07777);
  return std::nullopt;
}

}  // namespace quorel::platform
