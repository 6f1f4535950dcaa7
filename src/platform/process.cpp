#include "platform/process.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/resource.h>
#include <unistd.h>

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
  ::execv(plan.executable.c_str(), argv.data());
  int err = errno;
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  return std::strerror(err);
}

}  // namespace quorel::platform
