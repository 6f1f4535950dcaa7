// What a program started for the user finds itself started with, as it reports it, and the state
// of a running program that such a program must not inherit.
#pragma once

#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quorel::test {

// The shell's arguments that make it write what it was started with beside `path`: /proc's status
// (its ignored and blocked signals, its mask) and stat (its process and session numbers) of the
// shell, then the list of its open descriptors at `path`. Each is written by a program of its own
// given the file's name, never by a redirection, which the shell would apply to itself.
inline std::vector<std::string> child_report_args(const std::filesystem::path& path) {
  return {"-c",
          "cp /proc/$$/status \"$1.status\" && cp /proc/$$/stat \"$1.stat\" && "
          "find /proc/$$/fd/ -mindepth 1 -maxdepth 1 -fprintf \"$1.part\" '%f\\n' && mv \"$1.part\" \"$1\"",
          "child-report", path.string()};
}

struct ChildReport {
  std::string ignored, blocked, mask;  // as /proc/PID/status gives them
  std::vector<int> descriptors;
  pid_t pid = 0, session = 0;
};

// The report once it is there (within the suite's time scale).
inline std::optional<ChildReport> read_child_report(const std::filesystem::path& path) {
  if (!eventually([&] { return std::filesystem::exists(path); })) return std::nullopt;
  ChildReport report;
  std::ifstream status(path.string() + ".status");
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
  // stat: pid (comm) state ppid pgrp session ...; the shell's name holds no blank.
  std::ifstream stat(path.string() + ".stat");
  std::string comm, state, ppid, pgrp;
  if (!(stat >> report.pid >> comm >> state >> ppid >> pgrp >> report.session)) return std::nullopt;
  std::ifstream fds(path);
  for (int fd; fds >> fd;) report.descriptors.push_back(fd);
  std::ranges::sort(report.descriptors);
  return report;
}

// A running program's own state, for as long as this lives: a descriptor opened without
// close-on-exec (as a library may open one), SIGPIPE and SIGHUP ignored, the stop signals and
// SIGUSR1 blocked in this thread, the private mask 077.
class ProgramOwnState {
 public:
  ProgramOwnState() : leaked_(::open("/dev/null", O_RDONLY)), mask_(::umask(077)) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &pipe_);
    ::sigaction(SIGHUP, &ignore, &hangup_);
    sigset_t block;
    sigemptyset(&block);
    for (int sig : {SIGINT, SIGTERM, SIGUSR1}) sigaddset(&block, sig);
    ::pthread_sigmask(SIG_BLOCK, &block, &blocked_);
  }
  ~ProgramOwnState() {
    ::pthread_sigmask(SIG_SETMASK, &blocked_, nullptr);
    ::sigaction(SIGHUP, &hangup_, nullptr);
    ::sigaction(SIGPIPE, &pipe_, nullptr);
    ::umask(mask_);
    if (leaked_ >= 0) ::close(leaked_);
  }
  ProgramOwnState(const ProgramOwnState&) = delete;
  ProgramOwnState& operator=(const ProgramOwnState&) = delete;
  int leaked() const { return leaked_; }

 private:
  int leaked_;
  mode_t mask_;
  struct sigaction pipe_ {}, hangup_ {};
  sigset_t blocked_{};
};

// The child started as the user's own session would start it: only those of the standard
// descriptors that are open here, no signal ignored or blocked, the mask this process was started
// with, a session other than this one's.
inline void expect_started_for_user(const ChildReport& report, mode_t start_mask) {
  std::vector<int> standard;
  for (int fd : {0, 1, 2})
    if (::fcntl(fd, F_GETFD) >= 0) standard.push_back(fd);
  EXPECT_EQ(report.descriptors, standard);
  EXPECT_EQ(report.ignored, "0000000000000000");
  EXPECT_EQ(report.blocked, "0000000000000000");
  EXPECT_EQ(report.mask, fmt::format("{:04o}", start_mask));
  EXPECT_NE(report.session, ::getsid(0));
}

}  // namespace quorel::test
