#include "platform/autostart.hpp"
#include "platform/paths.hpp"
#include "platform/shell.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

using namespace quorel;
using namespace quorel::platform;

namespace {

std::string exec_line(const std::filesystem::path& config) {
  std::ifstream in(config / "autostart" / "quorel.desktop");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto at = text.find("Exec=");
  if (at == std::string::npos) return "";
  auto exec = text.substr(at);
  return exec.substr(0, exec.find('\n'));
}

}  // namespace

// Start at login turned on in a run without a window starts a run without a window, on the same
// folder and ports, the desktop UI's included.
TEST(Autostart, AHeadlessRunsEntryStartsTheProgramHeadlessOnItsFolderAndPorts) {
  struct Case {
    const char* name;
    RunOverrides run;
    const char* args;  // what Exec carries after the program
  };
  const Case cases[] = {
      {"every option", RunOverrides{std::filesystem::path("/srv/q"), 8081, 8788, 18790},
       R"( "--headless" "--data-dir" "/srv/q" "--web-port" "8081" "--lan-port" "8788" "--ipc-bridge" "18790")"},
      {"no option", RunOverrides{}, R"( "--headless")"},
      {"the UI port alone", RunOverrides{std::nullopt, std::nullopt, std::nullopt, 8795}, R"( "--headless" "--ipc-bridge" "8795")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    test::ScopedEnv config("XDG_CONFIG_HOME", dir.path().string());
    const auto saved = run_overrides();
    run_overrides() = c.run;
    auto shell = make_headless_shell();
    auto written = shell->enable_autostart();
    run_overrides() = saved;
    ASSERT_TRUE(written) << written.error();
    const auto exec = exec_line(dir.path());
    EXPECT_TRUE(exec.starts_with("Exec=\"/")) << exec;
    EXPECT_TRUE(exec.ends_with(std::string("\"") + c.args)) << exec;
    EXPECT_EQ(shell->autostart_enabled(), true);
    ASSERT_TRUE(shell->disable_autostart());
    EXPECT_EQ(shell->autostart_enabled(), false);
  }
  // A run with a window starts a window again: no "--headless", and its bridge was its own.
  EXPECT_EQ(autostart_arguments(RunOverrides{std::nullopt, 8081, std::nullopt, 18790}),
            (std::vector<std::string>{"--web-port", "8081"}));
}
