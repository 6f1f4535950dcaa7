// What a program started for the user finds itself started with, as it reports it, and the state
// of a running program that such a program must not inherit.
#pragma once

#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quorel::test {

// The shell's arguments that make it write its process number at `path` and then become `sleep`,
// which keeps what the shell was started with (its descriptors, ignored and blocked signals, mask
// and session) for the test to read from /proc while it waits. Read from inside, by a program the
// shell starts, the shell could be caught between a fork and the restoring of its signal mask.
inline std::vector<std::string> child_report_args(const std::filesystem::path& path) {
  return {"-c", "echo $$ > \"$1\" && exec sleep 300", "child-report", path.string()};
}

struct ChildReport {
  std::string ignored, blocked, mask;  // as /proc/PID/status gives them
  std::vector<int> descriptors;
  pid_t pid = 0, session = 0;
};

inline std::string read_whole(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The report once the child is `sleep` (within the suite's time scale); the child is then ended.
inline std::optional<ChildReport> read_child_report(const std::filesystem::path& path) {
  ChildReport report;
  if (!eventually([&] {
        const auto text = read_whole(path);
        return text.ends_with('\n') && (report.pid = std::atoi(text.c_str())) > 0;
      }))
    return std::nullopt;
  const auto proc = std::filesystem::path("/proc") / std::to_string(report.pid);
  // Until `sleep` sleeps, the loader and the locale still open files of its own.
  const auto sleeping = [&] {
    if (read_whole(proc / "comm") != "sleep\n") return false;
    const auto wchan = read_whole(proc / "wchan");
    if (wchan.find("nanosleep") != std::string::npos) return true;
    // A kernel that does not say where a process waits: asleep at all, then.
    const auto stat = read_whole(proc / "stat");
    const auto after_name = stat.rfind(") ");
    return (wchan.empty() || wchan == "0") && after_name != std::string::npos && stat.compare(after_name + 2, 1, "S") == 0;
  };
  if (!eventually(sleeping)) {
    ::kill(report.pid, SIGKILL);
    return std::nullopt;
  }
  std::ifstream status(proc / "status");
  for (std::string line; std::getline(status, line);) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const auto name = line.substr(0, colon);
    const auto start = line.find_first_not_of(" \t", colon + 1);
    const auto value = start == std::string::npos ? std::string() : line.substr(start);
    if (name == "SigIgn") report.ignored = value;
    if (name == "SigBlk") report.blocked = value;
    if (name == "Umask") report.mask = value;
  }
  // stat: pid (comm) state ppid pgrp session ...; "sleep" holds no blank.
  std::ifstream stat(proc / "stat");
  pid_t pid = 0;
  std::string comm, state, ppid, pgrp;
  const bool read = static_cast<bool>(stat >> pid >> comm >> state >> ppid >> pgrp >> report.session);
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator(proc / "fd", ec))
    report.descriptors.push_back(std::atoi(fd.path().filename().c_str()));
  std::ranges::sort(report.descriptors);
  ::kill(report.pid, SIGKILL);
  if (!read || ec) return std::nullopt;
  return report;
}

// A running program's own state, for as long as this lives: descriptors opened without
// close-on-exec (as a library may open one, or a starting shell leave one, high up), SIGPIPE,
// SIGHUP and SIGXFSZ ignored, the stop signals and SIGUSR1 blocked in this thread, the private
// mask 077.
class ProgramOwnState {
 public:
  ProgramOwnState()
      : leaked_(::open("/dev/null", O_RDONLY)),
        leaked_high_(leaked_ >= 0 ? ::fcntl(leaked_, F_DUPFD, 251) : -1),
        mask_(::umask(077)) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &pipe_);
    ::sigaction(SIGHUP, &ignore, &hangup_);
    ::sigaction(SIGXFSZ, &ignore, &file_size_);
    sigset_t block;
    sigemptyset(&block);
    for (int sig : {SIGINT, SIGTERM, SIGUSR1}) sigaddset(&block, sig);
    ::pthread_sigmask(SIG_BLOCK, &block, &blocked_);
  }
  ~ProgramOwnState() {
    ::pthread_sigmask(SIG_SETMASK, &blocked_, nullptr);
    ::sigaction(SIGXFSZ, &file_size_, nullptr);
    ::sigaction(SIGHUP, &hangup_, nullptr);
    ::sigaction(SIGPIPE, &pipe_, nullptr);
    ::umask(mask_);
    if (leaked_high_ >= 0) ::close(leaked_high_);
    if (leaked_ >= 0) ::close(leaked_);
  }
  ProgramOwnState(const ProgramOwnState&) = delete;
  ProgramOwnState& operator=(const ProgramOwnState&) = delete;
  int leaked() const { return leaked_; }

 private:
  int leaked_;
  int leaked_high_;
  mode_t mask_;
  struct sigaction pipe_ {}, hangup_ {}, file_size_ {};
  sigset_t blocked_{};
};

// No signal ignored or blocked, the given mask, a session other than this one's.
inline void expect_started_without_program_state(const ChildReport& report, mode_t mask) {
  EXPECT_EQ(report.ignored, "0000000000000000");
  EXPECT_EQ(report.blocked, "0000000000000000");
  EXPECT_EQ(report.mask, fmt::format("{:04o}", mask));
  EXPECT_NE(report.session, ::getsid(0));
}

// The child started as the user's own session would start it: only those of the standard
// descriptors that are open here, no signal ignored or blocked, the mask this process was started
// with, a session other than this one's.
inline void expect_started_for_user(const ChildReport& report, mode_t start_mask) {
  std::vector<int> standard;
  for (int fd : {0, 1, 2})
    if (::fcntl(fd, F_GETFD) >= 0) standard.push_back(fd);
  EXPECT_EQ(report.descriptors, standard);
  expect_started_without_program_state(report, start_mask);
}

}  // namespace quorel::test
