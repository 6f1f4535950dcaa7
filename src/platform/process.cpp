#include "platform/process.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <unistd.h>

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
