#include "lan_server/diag.hpp"

#include "log/log.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <mutex>
#include <string>
#include <unistd.h>

namespace quorel::lan_server {

namespace {

const std::string& diag_target() {
  static const std::string t = log::target("lan_server");
  return t;
}

// Size check, rotation and append under one lock: two reports at the threshold must not both
// rotate, which would throw away the generation the first one just kept.
std::mutex& diag_mutex() {
  static std::mutex m;
  return m;
}

unsigned diag_failure(const std::string& error) {
  log::warn(diag_target(), "/diag append fail: " + error);
  return 500;
}

}  // namespace

unsigned append_diag_report_blocking(const std::filesystem::path& data_dir, std::string_view body) {
  namespace fs = std::filesystem;
  if (body.size() > kDiagReportLimit) return 413;
  auto value = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  if (value.is_discarded()) return 400;
  std::string line = value.dump();
  line.push_back('\n');

  const fs::path path = data_dir / "diag.log";
  std::lock_guard lock(diag_mutex());
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return diag_failure(ec.message());
  // Only a regular file of the folder is written: a link there could point the appends at any
  // file the program may write, and a pipe would hold the writer.
  const auto status = fs::symlink_status(path, ec);
  if (fs::exists(status) && !fs::is_regular_file(status)) return diag_failure("diag.log is not a regular file");
  const auto size = fs::file_size(path, ec);
  if (!ec && size >= kDiagRotateBytes) {
    const fs::path older = data_dir / "diag.log.1";
    std::error_code ignored;
    fs::remove(older, ignored);
    fs::rename(path, older, ec);
    if (ec) return diag_failure(ec.message());
  }
  // The check above and the open are two steps: the open itself refuses a link or a pipe put
  // there meanwhile.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return diag_failure(std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return diag_failure("diag.log is not a regular file");
  }
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const std::string error = std::strerror(errno);
      ::close(fd);
      return diag_failure(error);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return diag_failure(std::strerror(errno));
  return 200;
}

runtime::awaitable<unsigned> append_diag_report(std::filesystem::path data_dir, std::string body) {
  struct Job {
    std::filesystem::path dir;
    std::string body;
    unsigned operator()() { return append_diag_report_blocking(dir, body); }
  };
  Job job{std::move(data_dir), std::move(body)};
  co_return co_await runtime::spawn_blocking(std::move(job));
}

}  // namespace quorel::lan_server
