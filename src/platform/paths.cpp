#include "platform/paths.hpp"

#include "platform/ownership.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string_view>
#include <sys/file.h>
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
// A folder the program makes its user's alone once it takes it: its mode is not judged.
constexpr OwnRule kFolderMadePrivate{.kind = OwnRule::Kind::folder, .follow_link = true, .caller_makes_private = true};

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
  // Changing its mode would not make it ours (root may change any folder's mode).
  const auto look = look_if_users_own(AT_FDCWD, dir.c_str(), kFolderMadePrivate);
  if (look.unreadable || look.missing) {
    return std::unexpected("cannot read the folder " + dir.string() + ": " +
                           (look.unreadable ? *look.unreadable : std::strerror(ENOENT)));
  }
  if (look.refusal) return std::unexpected(fmt::format("the folder {} {}", dir.string(), *look.refusal));
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                               ec);
  if (ec) return std::unexpected("cannot restrict the folder " + dir.string() + " to its owner: " + ec.message());
  return {};
}

namespace {

// What the data folder holds: links lead to what is judged; the program's own folders are
// folders, never links (everything written into one would go to its target). What the user owns
// there is taken whatever its mode: the start makes the database and its companions private
// itself (with a warning), and a mode the user gave the rest is the user's to give.
constexpr OwnRule kDataEntry{.kind = OwnRule::Kind::any, .follow_link = true, .caller_makes_private = true};
constexpr OwnRule kDataSubfolder{.kind = OwnRule::Kind::folder, .caller_makes_private = true};

bool is_data_subfolder(std::string_view name) {
  for (const char* folder : kDataSubfolders) {
    if (name == folder) return true;
  }
  return false;
}

std::string unreadable(const std::string& shown, const std::string& why) {
  return fmt::format("{} cannot be read: {}", shown.empty() ? std::string("it") : "its entry " + shown, why);
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

// The first entry of the open folder `fd` (taken over) that the user may not use, as "its entry
// <path below the data folder> <why>". The data folder's own entries are judged one by one
// (`top`); the program's own folders among them are looked through, links there never followed.
// `profiles`, when given, receives what browser-profiles holds instead of its being looked into.
std::optional<std::string> first_refused_entry(int fd, const std::string& below, bool top,
                                               std::vector<std::string>* profiles, Owner who) {
  Dir dir(::fdopendir(fd));
  if (!dir) {
    const int e = errno;
    ::close(fd);
    return unreadable(below, std::strerror(e));
  }
  const bool listing_profiles = profiles && below == "browser-profiles";
  const int at = ::dirfd(dir.get());
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir.get());
    if (!e) break;
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    const auto shown = [&] { return below.empty() ? std::string(name) : below + "/" + std::string(name); };
    const bool own_folder = top && is_data_subfolder(name);
    const bool enter = (own_folder || !top) && !listing_profiles;
    const OwnRule& rule = own_folder ? kDataSubfolder : kDataEntry;
    // A folder to look through is opened (never through a link) and judged by that descriptor:
    // one stat for it, as for every other entry.
    int sub = -1;
    OwnLook look;
    if (enter && e->d_type == DT_DIR) {
      sub = ::openat(at, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
      if (sub >= 0) {
        look = look_if_users_own_open(sub, rule, who);
      } else if (errno == ENOENT) {
        continue;  // gone meanwhile: nothing of it can be used
      }
    }
    if (sub < 0) {
      look = look_if_users_own(at, e->d_name, rule, who);
      if (look.missing) continue;
    }
    std::optional<std::string> why;
    if (look.unreadable) why = unreadable(shown(), *look.unreadable);
    else if (look.refusal) why = fmt::format("its entry {} {}", shown(), *look.refusal);
    if (why || !enter || look.link || !S_ISDIR(look.st.st_mode)) {
      if (sub >= 0) ::close(sub);
      if (why) return why;
      if (listing_profiles) profiles->emplace_back(name);
      continue;
    }
    if (sub < 0) {
      sub = ::openat(at, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
      if (sub < 0) {
        if (errno == ENOENT) continue;
        return unreadable(shown(), std::strerror(errno));
      }
    }
    if (auto refused = first_refused_entry(sub, shown(), false, profiles, who)) return refused;
  }
  if (errno != 0) return unreadable(below, std::strerror(errno));
  return std::nullopt;
}

std::string refused_line(const std::filesystem::path& dir, const std::string& why) {
  return fmt::format("the data folder {} is refused: {}", dir.string(), why);
}

// Whether another copy holds the folder's lock (the single instance's quorel.lock). While this
// answers no, `held` keeps it, so none starts meanwhile.
bool lock_held_elsewhere(int data_fd, int& held) {
  held = ::openat(data_fd, "quorel.lock", O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (held < 0) return errno != ENOENT;
  struct stat st {};
  if (::fstat(held, &st) != 0 || !S_ISREG(st.st_mode) || ::flock(held, LOCK_EX | LOCK_NB) != 0) {
    ::close(held);
    held = -1;
    return true;
  }
  return false;
}

}  // namespace

std::expected<DataFolderLook, std::string> check_data_folder(const std::filesystem::path& dir) {
  DataFolderLook out;
  // The folder may be a link of the user's own (to a folder of theirs).
  const auto look = look_if_users_own(AT_FDCWD, dir.c_str(), kFolderMadePrivate);
  if (look.missing) return out;
  if (look.unreadable) {
    return std::unexpected(fmt::format("the data folder {} cannot be read: {}", dir.string(), *look.unreadable));
  }
  if (look.refusal) return std::unexpected(refused_line(dir, "it " + *look.refusal));
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return out;  // a link that leads nowhere: made by the start
    return std::unexpected(refused_line(dir, unreadable("", std::strerror(errno))));
  }
  out.exists = true;
  out.open_to_others = others_may_write(look.st, ::getegid());
  out.dev = look.st.st_dev;
  out.ino = look.st.st_ino;
  if (auto why = first_refused_entry(fd, "", true, &out.profiles, effective_owner())) {
    return std::unexpected(refused_line(dir, *why));
  }
  return out;
}

std::expected<void, std::string> take_data_folder(const std::filesystem::path& dir, const DataFolderLook& first) {
  if (!first.exists) return {};
  DataFolderLook look = first;
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return {};  // gone: the start makes a new one of its own
  if (st.st_dev != look.dev || st.st_ino != look.ino) {
    // Another folder in its place since the look: it is looked at as the first was.
    auto again = check_data_folder(dir);
    if (!again) return std::unexpected(again.error());
    look = std::move(*again);
  }
  if (look.open_to_others) {
    // Others could have written into it until it was closed: what they put there meanwhile is
    // looked at with the door shut.
    if (auto closed = create_private_dir(dir); !closed) return closed;
    auto again = check_data_folder(dir);
    if (!again) return std::unexpected(again.error());
    look = std::move(*again);
  }
  if (look.profiles.empty()) return {};
  const int data_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  if (data_fd < 0) return {};
  const int profiles_fd =
      ::openat(data_fd, "browser-profiles", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  int held = -1;
  std::optional<std::string> why;
  if (profiles_fd >= 0) {
    if (!lock_held_elsewhere(data_fd, held)) {
      // A run that crashed with a browser open left its profile behind, signed-in cookies
      // included; no copy runs on the folder, so nothing there is in use.
      for (const auto& name : look.profiles) remove_tree_at(profiles_fd, name.c_str());
      ::close(profiles_fd);
    } else {
      // A running copy's sign-in may be using one: looked into as the rest, not swept.
      why = first_refused_entry(profiles_fd, "browser-profiles", false, nullptr, effective_owner());
    }
  }
  if (held >= 0) ::close(held);
  ::close(data_fd);
  if (why) return std::unexpected(refused_line(dir, *why));
  return {};
}

// Removes `name` of the open folder `at` with all it holds, never through a link; what cannot be
// removed stays.
void remove_tree_at(int at, const char* name) {
  if (::unlinkat(at, name, 0) == 0 || (errno != EISDIR && errno != EPERM)) return;
  const int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return;
  Dir dir(::fdopendir(fd));
  if (!dir) {
    ::close(fd);
    return;
  }
  while (const dirent* e = ::readdir(dir.get())) {
    const std::string_view n = e->d_name;
    if (n != "." && n != "..") remove_tree_at(::dirfd(dir.get()), e->d_name);
  }
  dir.reset();
  ::unlinkat(at, name, AT_REMOVEDIR);
}

std::expected<void, std::string> take_data_folder(const std::filesystem::path& dir) {
  auto look = check_data_folder(dir);
  if (!look) return std::unexpected(look.error());
  return take_data_folder(dir, *look);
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

}  // namespace quorel::platform
