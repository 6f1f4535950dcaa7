#include "platform/process.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace quorel::platform {

namespace {
std::optional<std::chrono::steady_clock::time_point>& start_cell() {
  static std::optional<std::chrono::steady_clock::time_point> c;
  return c;
}
}  // namespace

std::chrono::steady_clock::time_point start_instant() {
  auto& c = start_cell();
  if (!c) c = std::chrono::steady_clock::now();
  return *c;
}

std::optional<std::chrono::steady_clock::time_point> recorded_start_instant() { return start_cell(); }

namespace {
std::atomic<int> g_start_umask{-1};
}  // namespace

void record_start_umask() {
  if (g_start_umask.load() >= 0) return;
  // Reading the mask means setting one: it is put back at once, before any thread exists.
  const mode_t mask = ::umask(077);
  ::umask(mask);
  int unset = -1;
  g_start_umask.compare_exchange_strong(unset, static_cast<int>(mask));
}

mode_t start_umask() {
  record_start_umask();
  return static_cast<mode_t>(g_start_umask.load());
}

namespace {
// Between fork and exec only calls that are safe in a child of a threaded process.
void mark_descriptors_close_on_exec_in_child() {
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  rlimit lim{};
  const rlim_t top = ::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY ? lim.rlim_cur : 65536;
  for (rlim_t fd = 3; fd < top; ++fd) {
    int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
    if (flags >= 0) ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
  }
}

// The program's state that must not reach what it starts for the user: a signal it ignores stays
// ignored across exec (a browser that ignored SIGTERM would outlive the session's end), the stop
// signals it blocks would stay blocked, its mask is 077 (what the user saves through that program
// is theirs to share), and a descriptor it holds (a socket, the data folder's lock) would keep a
// port or the lock of this program after it ends.
// The descriptors the child is given are first copied above every number they go to, so that
// placing one never overwrites another still to be placed (nor the report pipe); placed after
// the marking, they are the only ones above 2 that stay open across exec. Answers 0, or errno.
int reset_child_for_user(std::optional<mode_t> mask, const SpawnDescriptor* given, std::size_t count, int* moved,
                         int& report_fd) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
  if (mask) ::umask(*mask);
  int above = 3;
  for (std::size_t i = 0; i < count; ++i) above = std::max(above, given[i].child + 1);
  if (report_fd < above) {
    const int fd = ::fcntl(report_fd, F_DUPFD_CLOEXEC, above);
    if (fd < 0) return errno;
    report_fd = fd;
  }
  for (std::size_t i = 0; i < count; ++i) {
    moved[i] = ::fcntl(given[i].from, F_DUPFD_CLOEXEC, above);
    if (moved[i] < 0) return errno;
  }
  mark_descriptors_close_on_exec_in_child();
  for (std::size_t i = 0; i < count; ++i)
    if (::dup2(moved[i], given[i].child) < 0) return errno;
  return 0;
}

// What the children write to the parent through the report pipe: a detached start's grandchild's
// number, or why a fork or the exec failed. One write each, smaller than a pipe's atomic size.
struct SpawnReport {
  enum Kind : int { started, fork_failed, exec_failed } kind;
  int value;
};

void send_report(int fd, SpawnReport::Kind kind, int value) {
  const SpawnReport report{kind, value};
  [[maybe_unused]] auto written = ::write(fd, &report, sizeof report);
}
}  // namespace

std::expected<pid_t, std::string> spawn_for_user(const std::filesystem::path& exe,
                                                 const std::vector<std::string>& argv_text, SpawnOptions options) {
  std::vector<char*> argv;
  argv.reserve(argv_text.size() + 1);
  for (const auto& a : argv_text) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::string path = exe.string();
  const std::optional<mode_t> mask = options.program_mask ? std::nullopt : std::optional<mode_t>(start_umask());
  const auto& given = options.descriptors;
  if (given.size() > kMaxSpawnDescriptors) return std::unexpected(std::string(std::strerror(EINVAL)));
  for (const auto& d : given)
    if (d.child < 0 || d.from < 0) return std::unexpected(std::string(std::strerror(EBADF)));
  // Written by the child in its own copy: nothing is allocated between fork and exec.
  std::array<int, kMaxSpawnDescriptors> moved{};
  // The children report through this pipe; an exec that succeeds closes it unwritten.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    return std::unexpected(std::string(std::strerror(err)));
  }
  if (pid == 0) {
    ::setsid();
    if (options.detached) {
      // The session's leader ends at once, so the grandchild is nobody's child here.
      const pid_t inner = ::fork();
      if (inner < 0) send_report(report[1], SpawnReport::fork_failed, errno);
      if (inner != 0) {
        if (inner > 0) send_report(report[1], SpawnReport::started, inner);
        ::_exit(inner < 0 ? 1 : 0);
      }
    }
    // Before the descriptors are placed: one of them could take the folder's number.
    if (options.dir_fd >= 0 && ::fchdir(options.dir_fd) != 0) {
      send_report(report[1], SpawnReport::exec_failed, errno);
      ::_exit(127);
    }
    int report_fd = report[1];
    if (const int err = reset_child_for_user(mask, given.data(), given.size(), moved.data(), report_fd); err != 0) {
      send_report(report_fd, SpawnReport::exec_failed, err);
      ::_exit(127);
    }
    ::execv(path.c_str(), argv.data());
    send_report(report_fd, SpawnReport::exec_failed, errno);
    ::_exit(127);
  }
  ::close(report[1]);
  pid_t started = options.detached ? -1 : pid;
  int failed = 0;
  for (;;) {
    SpawnReport got{};
    const ssize_t n = ::read(report[0], &got, sizeof got);
    if (n < 0 && errno == EINTR) continue;
    if (n != static_cast<ssize_t>(sizeof got)) break;  // closed: every child has run `exe` or ended
    if (got.kind == SpawnReport::started)
      started = static_cast<pid_t>(got.value);
    else
      failed = got.value;
  }
  ::close(report[0]);
  if (options.detached || failed != 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (failed != 0) return std::unexpected(std::string(std::strerror(failed)));
  if (started <= 0) return std::unexpected(std::string("the started program gave no sign of running"));
  return started;
}

namespace {
std::mutex& args_mutex() {
  static std::mutex m;
  return m;
}
std::vector<std::string>& args_cell() {
  static std::vector<std::string>* v = new std::vector<std::string>();
  return *v;
}
}  // namespace

void set_process_args(std::vector<std::string> args) {
  std::lock_guard lk(args_mutex());
  args_cell() = std::move(args);
}

std::vector<std::string> process_args() {
  std::lock_guard lk(args_mutex());
  return args_cell();
}

RestartPlan restart_plan(const std::vector<std::string>& args) {
  RestartPlan plan{"/proc/self/exe", args};
  if (plan.argv.empty()) plan.argv.push_back(plan.executable);
  return plan;
}

std::optional<std::uint64_t> raise_descriptor_limit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return std::nullopt;
  if (lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) return std::nullopt;
  }
  return static_cast<std::uint64_t>(lim.rlim_cur);
}

void mark_descriptors_close_on_exec() {
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  // Kernels before 5.11: one by one.
  std::vector<int> fds;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    int fd = -1;
    const auto name = entry.path().filename().string();
    auto [end, err] = std::from_chars(name.data(), name.data() + name.size(), fd);
    if (err == std::errc() && fd > 2) fds.push_back(fd);
  }
  for (int fd : fds) {
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

std::string reexec(const RestartPlan& plan) {
  std::vector<char*> argv;
  argv.reserve(plan.argv.size() + 1);
  for (const auto& a : plan.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The stop signals are blocked in every thread of a running program; the new image must start
  // with them deliverable, as a fresh start would.
  sigset_t none;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, nullptr);
  // Descriptors are opened close-on-exec; any other one (a library's) is marked now, so the new
  // image starts with the standard three and can bind its ports and take its lock again.
  mark_descriptors_close_on_exec();
  // The new image records its start's mask as the user's, for what it starts for them.
  ::umask(start_umask());
  ::execv(plan.executable.c_str(), argv.data());
  int err = errno;
  ::umask(077);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  return std::strerror(err);
}

}  // namespace quorel::platform
