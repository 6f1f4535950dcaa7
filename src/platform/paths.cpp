#include "platform/paths.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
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

std::optional<std::string> data_entry_refusal(const struct stat& st, const struct stat* target, bool folder,
                                              uid_t uid) {
  if (st.st_uid != uid) return fmt::format("belongs to another user (uid {})", st.st_uid);
  if (S_ISLNK(st.st_mode)) {
    if (folder) return std::string("is a link where a folder belongs");
    if (target && target->st_uid != uid) {
      return fmt::format("is a link to what another user owns (uid {})", target->st_uid);
    }
  }
  return std::nullopt;
}

namespace {

bool is_data_subfolder(std::string_view name) {
  for (const char* folder : kDataSubfolders) {
    if (name == folder) return true;
  }
  return false;
}

// The first entry under `folder` that user `uid` may not use, as "its entry <path below the data
// folder> <why>". The data folder's own entries are judged one by one (`top`); the program's own
// folders among them are looked through, links in them never followed.
std::optional<std::string> first_refused_entry(const std::filesystem::path& folder, const std::string& below,
                                               uid_t uid, bool top) {
  const auto unreadable = [&](const std::string& what, const std::string& why) {
    return fmt::format("{} cannot be read: {}", what.empty() ? std::string("it") : "its entry " + what, why);
  };
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return unreadable(below, ec.message());
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const auto& path = it->path();
    const auto name = path.filename().string();
    const auto shown = below.empty() ? name : below + "/" + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;  // gone meanwhile: nothing of it can be used
      return unreadable(shown, std::strerror(errno));
    }
    struct stat target {};
    const bool leads_somewhere = S_ISLNK(st.st_mode) && ::stat(path.c_str(), &target) == 0;
    const bool folder_expected = top && is_data_subfolder(name);
    if (auto why = data_entry_refusal(st, leads_somewhere ? &target : nullptr, folder_expected, uid)) {
      return fmt::format("its entry {} {}", shown, *why);
    }
    if (S_ISDIR(st.st_mode) && (folder_expected || !top)) {
      if (auto why = first_refused_entry(path, shown, uid, false)) return why;
    }
  }
  if (ec) return unreadable(below, ec.message());
  return std::nullopt;
}

}  // namespace

std::expected<void, std::string> check_data_folder(const std::filesystem::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(fmt::format("the data folder {} cannot be read: {}", dir.string(), std::strerror(errno)));
  }
  const uid_t me = ::geteuid();
  auto why = data_folder_refusal(st, me);
  if (!why) why = first_refused_entry(dir, "", me, true);
  if (why) return std::unexpected(fmt::format("the data folder {} is refused: {}", dir.string(), *why));
  return {};
}

std::expected<void, std::string> take_data_folder(const std::filesystem::path& dir) {
  if (auto usable = check_data_folder(dir); !usable) return usable;
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || (st.st_mode & 022) == 0) return {};
  // Others could have written into it until it was closed: what they put there meanwhile is
  // looked at with the door shut.
  if (auto closed = create_private_dir(dir); !closed) return closed;
  return check_data_folder(dir);
}

bool entries_replaceable_by_others(const struct stat& st, uid_t uid, gid_t gid) {
  // The owner of a folder may rename anything in it (and change its mode at will).
  if (st.st_uid != uid && st.st_uid != 0) return true;
  if ((st.st_mode & S_ISVTX) != 0) return false;
  if ((st.st_mode & S_IWOTH) != 0) return true;
  return (st.st_mode & S_IWGRP) != 0 && st.st_gid != gid;
}

std::optional<std::filesystem::path> replaceable_parent(const std::filesystem::path& dir) {
  std::error_code ec;
  auto path = std::filesystem::absolute(dir, ec).lexically_normal();
  if (ec) return std::nullopt;
  if (path.filename().empty()) path = path.parent_path();
  const uid_t me = ::geteuid();
  const gid_t group = ::getegid();
  for (auto up = path.parent_path();; up = up.parent_path()) {
    struct stat st {};
    if (::stat(up.c_str(), &st) == 0 && entries_replaceable_by_others(st, me, group)) return up;
    if (up == up.parent_path()) return std::nullopt;
  }
}

std::optional<std::string> runtime_folder_refusal(const struct stat& st, uid_t uid) {
  if (S_ISLNK(st.st_mode)) return std::string("it is a link");
  if (!S_ISDIR(st.st_mode)) return std::string("it is not a folder");
  if (st.st_uid != uid) return fmt::format("it belongs to another user (uid {})", st.st_uid);
  if ((st.st_mode & 077) != 0) return fmt::format("it is open to other users (mode {:04o})", st.st_mode & 07777);
  return std::nullopt;
}

}  // namespace quorel::platform
