#include "platform/process.hpp"
#include "platform/started_child.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

using namespace quorel;

// What the program starts for the user, a child or a detached grandchild, starts as the user's own
// session would start it: none of the program's descriptors, ignored or blocked signals or mask.
TEST(SpawnForUser, NothingOfTheProgramsOwnStateReachesTheChild) {
  const mode_t started_with = platform::start_umask();
  for (bool detached : {false, true}) {
    SCOPED_TRACE(detached ? "detached" : "a child");
    test::TempDir dir;
    const auto out = dir / "report";
    std::vector<std::string> argv{"/bin/sh"};
    for (auto& arg : test::child_report_args(out)) argv.push_back(arg);
    std::expected<pid_t, std::string> pid = std::unexpected(std::string("not started"));
    {
      test::ProgramOwnState program;
      ASSERT_GE(program.leaked(), 3);
      pid = platform::spawn_for_user("/bin/sh", argv, {.detached = detached});
    }
    ASSERT_TRUE(pid) << pid.error();
    auto report = test::read_child_report(out);
    if (!detached) {
      int status = 0;
      ASSERT_EQ(::waitpid(*pid, &status, 0), *pid);
    }
    ASSERT_TRUE(report);
    test::expect_started_for_user(*report, started_with);
    // The number answered is the program's that was started, even when it is a grandchild.
    EXPECT_EQ(report->pid, *pid);
    if (!detached) {
      EXPECT_EQ(report->session, *pid) << "a session of its own, which it leads";
    }

    auto missing = platform::spawn_for_user(dir / "no-such-program", {"x"}, {.detached = detached});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory");
  }
}
