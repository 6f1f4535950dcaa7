#include "desktop/update_install.hpp"
#include "platform/process.hpp"
#include "platform/started_child.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

using namespace quorel;

// The update helper (and the version it starts) begins as a fresh start of the user's would,
// whatever the running program holds: the standard descriptors only (not its sockets, its
// database or the data folder's lock), every signal at its default and none blocked, the mask the
// program was started with, a session of its own.
TEST(UpdateHelperStart, GetsNothingOfTheProgramsOwnState) {
  const mode_t started_with = platform::start_umask();
  test::TempDir dir;
  const auto out = dir / "report";
  std::expected<void, std::string> started;
  {
    test::ProgramOwnState program;
    ASSERT_GE(program.leaked(), 3);
    started = desktop::start_detached("/bin/sh", test::child_report_args(out));
  }
  ASSERT_TRUE(started) << started.error();
  auto report = test::read_child_report(out);
  ASSERT_TRUE(report);
  test::expect_started_for_user(*report, started_with);

  const auto missing = dir / "no-such-program";
  auto refused = desktop::start_detached(missing, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "start " + missing.string() + ": No such file or directory");
}
