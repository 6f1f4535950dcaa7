#include "log/rotating_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace quorel::log {

namespace {

// One lock for every rotating file of the program: they are written rarely and a line at a time,
// and two writers of one file must not both find it at its size, or the second move would throw
// away the generation the first one just kept.
std::mutex& rotation_mutex() {
  static std::mutex m;
  return m;
}

std::string errno_text() { return std::strerror(errno); }

std::string not_regular(const std::filesystem::path& path) {
  return path.filename().string() + " is not a regular file";
}

// Moves the file aside when it is at its size, then opens it for appending; the rotation lock is
// held. The descriptor is the caller's.
std::expected<int, std::string> rotate_and_open(const RotatingFile& file) {
  struct stat st {};
  if (::lstat(file.path.c_str(), &st) == 0) {
    // A link is neither followed nor moved in place of the file: what it names stays as it was.
    if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular(file.path));
    if (static_cast<std::uintmax_t>(st.st_size) >= file.rotate_at &&
        ::rename(file.path.c_str(), older_generation(file.path).c_str()) != 0)
      return std::unexpected(errno_text());
  } else if (errno != ENOENT) {
    return std::unexpected(errno_text());
  }
  // The look above and the open are two steps: the open itself refuses a link, and a pipe put
  // there meanwhile neither holds it (O_NONBLOCK) nor passes the check after it.
  const int fd = ::open(file.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return std::unexpected(errno_text());
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(not_regular(file.path));
  }
  return fd;
}

}  // namespace

std::filesystem::path older_generation(const std::filesystem::path& path) {
  auto older = path;
  older += ".1";
  return older;
}

std::expected<void, std::string> append_rotating(const RotatingFile& file, std::string_view text) {
  std::lock_guard lock(rotation_mutex());
  const auto fd = rotate_and_open(file);
  if (!fd) return std::unexpected(fd.error());
  while (!text.empty()) {
    const ssize_t n = ::write(*fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const std::string error = n < 0 ? errno_text() : "the file took no byte";
      ::close(*fd);
      return std::unexpected(error);
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(*fd) != 0) return std::unexpected(errno_text());
  return {};
}

std::expected<int, std::string> open_rotating(const RotatingFile& file) {
  std::lock_guard lock(rotation_mutex());
  return rotate_and_open(file);
}

}  // namespace quorel::log
