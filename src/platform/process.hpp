// The process's own command line, and starting the program again with it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace quorel::platform {

// The instant the program's run started (recorded by the first call); set once.
std::chrono::steady_clock::time_point start_instant();
// The start instant once it has been recorded.
std::optional<std::chrono::steady_clock::time_point> recorded_start_instant();

// Recorded once by run() so a restart can repeat them; the program path included.
void set_process_args(std::vector<std::string> args);
std::vector<std::string> process_args();

struct RestartPlan {
  std::string executable;          // what is executed
  std::vector<std::string> argv;   // argv[0] included
};

// The running executable (/proc/self/exe, so a replaced or moved file still restarts this
// program) with the recorded arguments; argv[0] falls back to the executable when none were recorded.
RestartPlan restart_plan(const std::vector<std::string>& args);

// Replaces this process by the plan's program. Answers only when that failed, with the reason.
std::string reexec(const RestartPlan& plan);

}  // namespace quorel::platform
