// The whole road as support and the user walk it: the program shows its install code through the
// command dispatcher, the support tool turns it into a code with the configured service key, and
// the program accepts that code once and lets one password be reset.
#include "commands/dispatcher.hpp"
#include "core/state.hpp"
#include "support/commands.hpp"
#include "commands/recovery.hpp"
#include "commands/setup.hpp"
#include "config/keys.hpp"
#include "queries/fixture.hpp"
#include "accounts/users.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <regex>
#include <sys/wait.h>

using namespace quorel;
using namespace quorel::core;
using namespace quorel::commands;

namespace {

const std::string kServiceKeyHex = "0f1e2d3c4b5a69788796a5b4c3d2e1f00112233445566778899aabbccddeeff0";

struct ToolRun {
  int status = -1;
  std::string output;  // standard output and error together
};

ToolRun run_tool(const std::string& args) {
  // The tool is built beside the tests: <build>/tools next to <build>/tests.
  auto tool = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "tools" / "quorel-recovery-code";
  std::string command = tool.string() + " " + args + " 2>&1";
  ToolRun run;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return run;
  char buf[256];
  while (auto n = std::fread(buf, 1, sizeof buf, p)) run.output.append(buf, n);
  int rc = ::pclose(p);
  run.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return run;
}

class SupportTool : public test::QueryDb {
 protected:
  void SetUp() override {
    QueryDb::SetUp();
    state->pool->set(pool_);
    config::Key32 master{};
    master.fill(0x42);
    state->master_key->set(master);
    // The service key as a start reads and installs it.
    SetupContext context;
    context.signing_key = *config::parse_key_hex(kServiceKeyHex);
    install_setup_context(std::move(context));
  }
  void TearDown() override {
    install_setup_context({});
    rt.shutdown();
  }

  CommandReply call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    return test::call_command(app, name, std::move(args));
  }

  test::TempDir config_home;
  test::ScopedEnv xdg{"XDG_CONFIG_HOME", config_home.path().string()};
  test::ScopedEnv service_key{"QUOREL_SERVICE_KEY", kServiceKeyHex};
  runtime::Runtime rt{2};
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  AppHandle app{state, nullptr, rt.executor(), runtime::system_clock()};
};

TEST_F(SupportTool, CodeFromTheToolIsAcceptedOnceAndResetsOnePassword) {
  auto id = *accounts::create_desktop_user(*pool_, "admin", "unutuldu");

  auto shown = call("recovery_install_code");
  ASSERT_TRUE(shown) << shown.error();
  auto install_code = nlohmann::json::parse(*shown).get<std::string>();
  ASSERT_EQ(install_code.size(), 12u);

  // Support hears it in lower case with blanks.
  std::string heard = install_code;
  for (auto& c : heard) c = c == '-' ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto tool = run_tool("'" + heard + "'");
  ASSERT_EQ(tool.status, 0) << tool.output;
  ASSERT_EQ(tool.output.size(), 9u) << tool.output;  // eight digits and a line break
  auto code = tool.output.substr(0, 8);

  auto granted = call("recovery_verify_code", {{"code", code}});
  ASSERT_TRUE(granted) << granted.error();
  auto grant = nlohmann::json::parse(*granted);
  ASSERT_EQ(grant["users"].size(), 1u);
  EXPECT_EQ(grant["users"][0], (nlohmann::json{{"id", id}, {"username", "admin"}, {"display_name", "admin"}}));

  auto again = call("recovery_verify_code", {{"code", code}});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "invalid_code") << "the second use of the code";

  auto done = call("recovery_reset_password",
                   {{"grant", grant["grant"]}, {"userId", id}, {"newPassword", "yeni parola"}});
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(*done, "null");
  auto user = *accounts::find_user_by_username(*pool_, "admin");
  EXPECT_TRUE(*accounts::verify_password("yeni parola", user->password_hash));

  auto twice = call("recovery_reset_password", {{"grant", grant["grant"]}, {"userId", id}, {"newPassword", "x"}});
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), "invalid_grant");
}

TEST_F(SupportTool, WithoutAConfiguredKeyBothSidesRefuse) {
  auto install = call("recovery_install_code");
  ASSERT_TRUE(install);
  test::ScopedEnv none{"QUOREL_SERVICE_KEY", std::nullopt};
  install_setup_context({});  // a start that found no service key

  auto r = call("recovery_verify_code", {{"code", "12345678"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kNoRecoveryKey);
  EXPECT_EQ(state->recovery_limiter->get()->failed_attempts, 0u);

  auto tool = run_tool("ABCD-EFG-HJK");
  EXPECT_EQ(tool.status, 1);
  EXPECT_NE(tool.output.find("QUOREL_SERVICE_KEY is not set"), std::string::npos) << tool.output;
  EXPECT_FALSE(std::regex_search(tool.output, std::regex("[0-9]{8}"))) << "no code is printed";

  test::ScopedEnv bad{"QUOREL_SERVICE_KEY", "abc"};
  tool = run_tool("ABCD-EFG-HJK");
  EXPECT_EQ(tool.status, 1);
  EXPECT_NE(tool.output.find("must be 64 hexadecimal characters"), std::string::npos) << tool.output;
  // The program answers with what its start read, not with the environment of now.
  r = call("recovery_verify_code", {{"code", "12345678"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kNoRecoveryKey);

  test::ScopedEnv good{"QUOREL_SERVICE_KEY", kServiceKeyHex};
  tool = run_tool("' - '");
  EXPECT_EQ(tool.status, 1);
  EXPECT_NE(tool.output.find("the install code is empty"), std::string::npos) << tool.output;
}

TEST_F(SupportTool, ArgumentsAreCheckedByTheDispatcher) {
  auto r = call("recovery_reset_password", {{"grant", "g"}, {"newPassword", "x"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid args `userId` for command `recovery_reset_password`: command "
                       "recovery_reset_password missing required key userId");
  r = call("recovery_verify_code", {{"code", 12345678}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("invalid args `code` for command `recovery_verify_code`")) << r.error();
}

}  // namespace
