#include "platform/file_write.hpp"

#include "platform/ownership.hpp"
#include "util/fd.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quorel::platform {

namespace {

// ".NAME.quorel-new-XXXXXXXXXX", the Xs random letters and digits: a name no other user can have
// put a link at beforehand, that O_EXCL refuses when it exists anyway, and that nothing but this
// writer makes, so that what a killed write left can be told from the user's own files.
constexpr std::string_view kMark = ".quorel-new-";
constexpr std::size_t kRandomLetters = 10;
constexpr std::size_t kNameMax = 255;
// A long NAME is cut so that the whole name fits a folder entry.
constexpr std::size_t kKeptOfName = kNameMax - 1 - kMark.size() - kRandomLetters;
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

bool is_alnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// What of `name` the form keeps: all of it, or its first bytes up to a whole UTF-8 character.
std::string_view kept_of(std::string_view name) {
  if (name.size() <= kKeptOfName) return name;
  std::size_t cut = kKeptOfName;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut);
}

std::string new_file_name(std::string_view name) {
  unsigned char raw[kRandomLetters]{};
  std::size_t got = 0;
  while (got < sizeof raw) {
    const auto n = ::getrandom(raw + got, sizeof raw - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;  // the counter below still makes the name unique among tries
    }
    got += static_cast<std::size_t>(n);
  }
  static std::atomic<unsigned> tries{0};
  const unsigned counter = ++tries;
  std::string out = "." + std::string(kept_of(name)) + std::string(kMark);
  for (std::size_t i = 0; i < sizeof raw; ++i) out.push_back(kAlphabet[(raw[i] + counter * (i + 1)) % 62]);
  return out;
}

bool write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// What a killed write left: a regular file of the user's own, one link, as `fd` shows it.
bool left_by_a_write(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_nlink == 1 && owned_by(st, effective_owner());
}

// Removes `entry` when it is what a killed write left. A write under way holds its new file's
// lock from before the file has its name until it is renamed, and a killed one holds nothing.
bool remove_if_left(int dirfd, const char* entry) {
  struct stat seen {};
  // A first look by name spares opening what is no file (a device, a pipe) or not the user's.
  if (::fstatat(dirfd, entry, &seen, AT_SYMLINK_NOFOLLOW) != 0 || !left_by_a_write(seen)) return false;
  constexpr int kOpen = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  util::Fd fd(::openat(dirfd, entry, O_RDONLY | kOpen));
  if (!fd && errno == EACCES) fd = util::Fd(::openat(dirfd, entry, O_WRONLY | kOpen));
  if (!fd) return false;
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0 || !same_file(seen, opened) || !left_by_a_write(opened)) return false;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;  // a write holds it, or it cannot be told
  // Still the file that was judged: the write that made it renamed it away before it let go.
  struct stat now {};
  if (::fstatat(dirfd, entry, &now, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(opened, now)) return false;
  return ::unlinkat(dirfd, entry, 0) == 0;
}

// Names the whole file `fd` (nameless, opened from `dirfd`) `name`, when nothing has that name.
// EEXIST when something has; ENOSYS when the system cannot name a nameless file (no /proc).
int link_nameless(int fd, int dirfd, const char* name) {
  char proc[64];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  if (::linkat(AT_FDCWD, proc, dirfd, name, AT_SYMLINK_FOLLOW) == 0) return 0;
  const int err = errno;
  if (err == ENOENT && ::access("/proc/self/fd", F_OK) != 0) return ENOSYS;
  return err;
}

// The new file under a name of the form, created and locked; EEXIST after too many names taken.
std::expected<std::pair<util::Fd, std::string>, int> create_named(int dirfd, std::string_view name) {
  for (int tries = 0; tries < 100; ++tries) {
    auto temp = new_file_name(name);
    util::Fd fd(::openat(dirfd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
      if (errno == EEXIST) continue;
      return std::unexpected(errno);
    }
    // Between the create and the lock a sweep may have taken it for a leftover: it then holds the
    // lock, or has removed the name already; either way this write goes on under another name.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) continue;
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && st.st_nlink == 0) continue;
    return std::pair{std::move(fd), std::move(temp)};
  }
  return std::unexpected(EEXIST);
}

// Renames the whole, named new file `temp` over `name`, or removes it.
std::expected<void, int> rename_over(int dirfd, const std::string& temp, const std::string& name) {
  if (::renameat(dirfd, temp.c_str(), dirfd, name.c_str()) != 0) {
    const int err = errno;
    ::unlinkat(dirfd, temp.c_str(), 0);
    return std::unexpected(err);
  }
  return {};
}

std::expected<void, int> sync_folder(int dirfd) {
  // The new name is on disk only once the folder is.
  if (::fsync(dirfd) != 0 && errno != EINVAL) return std::unexpected(errno);
  return {};
}

// The content whole in `fd`, of mode `mode`, on disk.
std::expected<void, int> fill(int fd, std::string_view bytes, mode_t mode) {
  if (::fchmod(fd, mode & 07777) != 0) return std::unexpected(errno);
  if (!write_all(fd, bytes)) return std::unexpected(errno);
  if (::fsync(fd) != 0) return std::unexpected(errno);
  return {};
}

enum class Nameless { done, not_here };

// The nameless road: the file has no name until it is whole, so a kill before that leaves nothing.
// It is locked before it is named, as the named road's files are, for the same sweep.
std::expected<Nameless, int> write_nameless(int dirfd, const std::string& name, std::string_view bytes, mode_t mode) {
  util::Fd fd(::openat(dirfd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  if (!fd) {
    // A file system without nameless files (EOPNOTSUPP), or a kernel without them (EISDIR).
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return Nameless::not_here;
    return std::unexpected(errno);
  }
  ::flock(fd.get(), LOCK_EX | LOCK_NB);
  if (auto r = fill(fd.get(), bytes, mode); !r) return std::unexpected(r.error());
  // A new file takes its name at once; an old one is replaced by a rename from a name of the
  // form, which is all that a kill can leave then.
  int err = link_nameless(fd.get(), dirfd, name.c_str());
  if (err == ENOSYS) return Nameless::not_here;
  if (err == EEXIST) {
    std::string temp;
    for (int tries = 0; tries < 100 && err == EEXIST; ++tries) {
      temp = new_file_name(name);
      err = link_nameless(fd.get(), dirfd, temp.c_str());
    }
    if (err != 0) return std::unexpected(err);
    if (auto r = rename_over(dirfd, temp, name); !r) return std::unexpected(r.error());
  } else if (err != 0) {
    return std::unexpected(err);
  }
  if (auto r = sync_folder(dirfd); !r) return std::unexpected(r.error());
  return Nameless::done;
}

std::expected<void, int> write_named(int dirfd, const std::string& name, std::string_view bytes, mode_t mode) {
  auto made = create_named(dirfd, name);
  if (!made) return std::unexpected(made.error());
  auto& [fd, temp] = *made;
  if (auto r = fill(fd.get(), bytes, mode); !r) {
    ::unlinkat(dirfd, temp.c_str(), 0);
    return r;
  }
  // The descriptor (and its lock) is kept until the rename: closed, the file would look left.
  if (auto r = rename_over(dirfd, temp, name); !r) return r;
  fd.reset();
  return sync_folder(dirfd);
}

}  // namespace

std::expected<void, int> check_writable_name(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return std::unexpected(EINVAL);
  return {};
}

bool is_new_file_name(std::string_view entry, std::string_view name) {
  if (entry.size() < 2 + kMark.size() + kRandomLetters || entry.front() != '.') return false;
  const auto letters = entry.substr(entry.size() - kRandomLetters);
  for (char c : letters) {
    if (!is_alnum(c)) return false;
  }
  const auto rest = entry.substr(0, entry.size() - kRandomLetters);
  if (!rest.ends_with(kMark)) return false;
  if (name.empty()) return true;
  return rest.substr(1, rest.size() - 1 - kMark.size()) == kept_of(name);
}

std::size_t sweep_new_files_at(int dirfd, std::string_view name) {
  const int listed = ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return 0;
  DIR* dir = ::fdopendir(listed);  // owns `listed` from here
  if (!dir) {
    ::close(listed);
    return 0;
  }
  std::vector<std::string> found;
  while (const dirent* e = ::readdir(dir)) {
    if (is_new_file_name(e->d_name, name)) found.emplace_back(e->d_name);
  }
  ::closedir(dir);
  std::size_t removed = 0;
  for (const auto& entry : found) removed += remove_if_left(dirfd, entry.c_str()) ? 1 : 0;
  return removed;
}

std::size_t sweep_new_files(const std::filesystem::path& dir) {
  if (!check_writable_name(dir.native())) return 0;
  util::Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return 0;
  return sweep_new_files_at(fd.get(), {});
}

std::expected<void, int> replace_file_at(int dirfd, std::string_view name, std::string_view bytes, mode_t mode,
                                         NewFile how) {
  if (auto ok = check_writable_name(name); !ok) return ok;
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) {
    return std::unexpected(EINVAL);
  }
  const std::string named(name);
  sweep_new_files_at(dirfd, name);
  if (how == NewFile::nameless_first) {
    auto r = write_nameless(dirfd, named, bytes, mode);
    if (!r) return std::unexpected(r.error());
    if (*r == Nameless::done) return {};
  }
  return write_named(dirfd, named, bytes, mode);
}

std::expected<void, int> replace_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  if (auto ok = check_writable_name(path.native()); !ok) return ok;
  const auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  util::Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return std::unexpected(errno);
  return replace_file_at(dir.get(), path.filename().native(), bytes, mode);
}

std::expected<void, std::string> write_private_file(const std::filesystem::path& path, std::string_view content) {
  if (auto r = replace_file(path, content, 0600); !r) {
    return std::unexpected("cannot write " + path.string() + ": " + std::strerror(r.error()));
  }
  return {};
}

}  // namespace quorel::platform
