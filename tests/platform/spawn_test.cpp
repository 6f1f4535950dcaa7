#include "platform/browser.hpp"
#include "platform/process.hpp"
#include "platform/started_child.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <functional>
#include <thread>

using namespace quorel;

namespace {

// A stand-in for the browser that reports itself on its first start and then waits, holding what
// it was started with, without ever answering on its DevTools pipe; a second start ends at once.
std::filesystem::path write_browser_stand_in(const std::filesystem::path& dir, const std::filesystem::path& report) {
  const auto exe = dir / "browser-stand-in";
  {
    std::ofstream script(exe);
    script << "#!/bin/sh\n[ -e '" << report.string() << "' ] && exit 3\necho $$ > '" << report.string()
           << "' && exec sleep 300\n";
  }
  std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
  return exe;
}

}  // namespace

// What the program starts, a child or a detached grandchild for the user or the sign-in's browser,
// starts as the user's own session would start it: none of the program's descriptors but those it
// is given, none of its ignored or blocked signals, a session of its own; what it starts for the
// user gets the mask the program was started with, its own browser keeps the program's.
TEST(SpawnForUser, NothingOfTheProgramsOwnStateReachesTheChild) {
  const mode_t started_with = platform::start_umask();
  std::vector<int> standard;
  for (int fd : {0, 1, 2})
    if (::fcntl(fd, F_GETFD) >= 0) standard.push_back(fd);
  using Start = std::function<std::expected<pid_t, std::string>(const std::filesystem::path& dir,
                                                                const std::filesystem::path& report)>;
  const auto spawn = [](bool detached) -> Start {
    return [detached](const std::filesystem::path&, const std::filesystem::path& report) {
      std::vector<std::string> argv{"/bin/sh"};
      for (auto& arg : test::child_report_args(report)) argv.push_back(arg);
      return platform::spawn_for_user("/bin/sh", argv, {.detached = detached});
    };
  };
  struct Row {
    const char* name;
    Start start;
    bool detached = false;
    bool answers_its_number = true;
    std::vector<int> descriptors;
    bool program_mask = false;
  };
  const Row rows[] = {
      {"a child", spawn(false), false, true, standard},
      {"detached", spawn(true), true, true, standard},
      {"the sign-in's browser",
       [](const std::filesystem::path& dir, const std::filesystem::path& report) -> std::expected<pid_t, std::string> {
         platform::BrowserLaunch options;
         options.headless = true;
         options.profiles_root = dir / "profiles";
         options.executable = write_browser_stand_in(dir, report);
         options.log_dir = std::filesystem::path();
         // The stand-in never answers: the start ends when the test has read it and ended it.
         options.first_answer_timeout = test::scaled(std::chrono::seconds(120));
         auto browser = platform::launch_browser_with(options);
         if (browser) return std::unexpected(std::string("the stand-in answered"));
         return 0;
       },
       false, false, {0, 1, 2, 3, 4}, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    test::TempDir dir;
    const auto out = dir / "report";
    std::optional<test::ChildReport> report;
    std::thread reader([&] { report = test::read_child_report(out); });
    std::expected<pid_t, std::string> pid = std::unexpected(std::string("not started"));
    mode_t program_mask = 0;
    {
      test::ProgramOwnState program;
      ASSERT_GE(program.leaked(), 3);
      program_mask = ::umask(077);
      ::umask(program_mask);
      pid = row.start(dir.path(), out);
    }
    reader.join();
    ASSERT_TRUE(pid) << pid.error();
    if (!row.detached && row.answers_its_number) {
      int status = 0;
      ASSERT_EQ(::waitpid(*pid, &status, 0), *pid);
    }
    ASSERT_TRUE(report);
    EXPECT_EQ(report->descriptors, row.descriptors);
    test::expect_started_without_program_state(*report, row.program_mask ? program_mask : started_with);
    // The number answered is the program's that was started, even when it is a grandchild.
    if (row.answers_its_number) {
      EXPECT_EQ(report->pid, *pid);
    }
    if (!row.detached) {
      EXPECT_EQ(report->session, report->pid) << "a session of its own, which it leads";
    }
  }

  for (bool detached : {false, true}) {
    auto missing = platform::spawn_for_user(std::filesystem::path("/nonexistent") / "no-such-program", {"x"},
                                            {.detached = detached});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory");
  }
}
