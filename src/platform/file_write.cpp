#include "platform/file_write.hpp"

#include "util/fd.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorel::platform {

namespace {

// ".NAME.XXXXXX", the Xs random letters and digits: a name no other user can have put a link at
// beforehand, and that O_EXCL refuses when it exists anyway.
std::string temporary_name(std::string_view name) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char raw[6]{};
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
  std::string out = "." + std::string(name) + ".";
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

}  // namespace

std::expected<void, int> check_writable_name(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return std::unexpected(EINVAL);
  return {};
}

std::expected<void, int> replace_file_at(int dirfd, std::string_view name, std::string_view bytes, mode_t mode) {
  if (auto ok = check_writable_name(name); !ok) return ok;
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) {
    return std::unexpected(EINVAL);
  }
  std::string temp;
  int fd = -1;
  for (int tries = 0; tries < 100 && fd < 0; ++tries) {
    temp = temporary_name(name);
    fd = ::openat(dirfd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return std::unexpected(errno);
  }
  if (fd < 0) return std::unexpected(EEXIST);
  const auto fail = [&](int err) {
    if (fd >= 0) ::close(fd);
    ::unlinkat(dirfd, temp.c_str(), 0);
    return std::unexpected(err);
  };
  if (::fchmod(fd, mode & 07777) != 0) return fail(errno);
  if (!write_all(fd, bytes)) return fail(errno);
  if (::fsync(fd) != 0) return fail(errno);
  const int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return fail(errno);
  if (::renameat(dirfd, temp.c_str(), dirfd, std::string(name).c_str()) != 0) return fail(errno);
  // The new name is on disk only once the folder is.
  if (::fsync(dirfd) != 0 && errno != EINVAL) return std::unexpected(errno);
  return {};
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
