// The process's own command line, and starting the program again with it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace quorel::platform {

// The instant the program's run started (recorded by the first call); set once.
std::chrono::steady_clock::time_point start_instant();
// The start instant once it has been recorded.
std::optional<std::chrono::steady_clock::time_point> recorded_start_instant();

// The file-mode creation mask the process was started with, before the program made its own
// files private: recorded by the first call of record_start_umask (in run, before it sets its
// own), which leaves the mask as it is. start_umask records it when nothing did yet.
void record_start_umask();
mode_t start_umask();

// One descriptor the started program holds: `child` there is `from` here.
struct SpawnDescriptor {
  int child;
  int from;
};

// How spawn_for_user starts a program; what the child starts with is the same either way.
struct SpawnOptions {
  // A grandchild in place of a child: nothing here waits for it, and it outlives this process
  // (the update helper, which waits for the program to end, and the version that helper starts).
  bool detached = false;
  // Descriptors the child gets from this process's, at the numbers it expects them (a browser's
  // standard ones and its DevTools pipes, 3 and 4); a standard descriptor not listed stays this
  // process's, and no other one reaches the child. At most kMaxSpawnDescriptors.
  std::vector<SpawnDescriptor> descriptors{};
  // The program's own helper (the sign-in's and the scrapes' browser, whose profile is the
  // program's) keeps the program's private mask in place of the one the program was started with.
  bool program_mask = false;
  // An open folder the child starts in, where a relative `exe` ("./name") is found: what that
  // folder is now, whatever its name leads to (the update helper starts the version it judged).
  int dir_fd = -1;
};
inline constexpr std::size_t kMaxSpawnDescriptors = 8;

// The one way the program starts a program for the user (a browser or the system opener for a
// link, the update helper, the new version): `exe` with `argv` (argv[0] included), as the user's
// own session would start it: under the mask the program was started with (what the user then
// saves through it is theirs as they chose), every signal at its default disposition and none
// blocked, a session of its own, the standard descriptors only (and those the options give it). Answers the child's process
// number once it runs `exe` (the caller reaps it), detached the grandchild's (reaped by the
// system), or why it could not be started.
std::expected<pid_t, std::string> spawn_for_user(const std::filesystem::path& exe, const std::vector<std::string>& argv,
                                                 SpawnOptions options = {});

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

// Raises the soft limit of open descriptors to the hard limit: a server with many connections,
// the database and the HTTP clients must not run out at the distribution's default of 1024.
// Answers the limit now in force, or none when it could not be read or changed.
std::optional<std::uint64_t> raise_descriptor_limit();

// Marks every descriptor above the standard three close-on-exec (those a library opened without).
void mark_descriptors_close_on_exec();

// Replaces this process by the plan's program, under the mask the program was started with (the
// new image records it as its own start's). Answers only when that failed, with the reason.
std::string reexec(const RestartPlan& plan);

}  // namespace quorel::platform
