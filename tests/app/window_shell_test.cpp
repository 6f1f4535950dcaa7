#include "app/window_shell.hpp"
#include "desktop/app_context.hpp"
#include "fakes/fake_shell.hpp"
#include "runtime/runtime.hpp"
#include "support/time_scale.hpp"

#include <gtest/gtest.h>

#include <future>

using namespace quorel;

namespace {

struct PageCallFixture {
  runtime::Runtime rt{2};
  std::shared_ptr<const desktop::AppContext> context =
      std::make_shared<const desktop::AppContext>(desktop::generate_app_context(desktop::embedded_asset_set()));
  std::shared_ptr<app::PageCommandTarget> target = std::make_shared<app::PageCommandTarget>();

  void attach() {
    std::lock_guard lk(target->mu);
    target->app = core::AppHandle{std::make_shared<core::AppState>(), std::make_shared<test::FakeShell>(),
                                  rt.executor(), runtime::system_clock()};
  }
  ~PageCallFixture() {
    target->app.reset();
    rt.shutdown();
  }

  std::pair<bool, std::string> call(std::string command, std::string args = "{}") {
    auto answer = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    auto got = answer->get_future();
    app::invoke_from_page(context, target, std::move(command), std::move(args),
                          [answer](bool ok, std::string json) { answer->set_value({ok, std::move(json)}); });
    if (got.wait_for(test::scaled(std::chrono::seconds(30))) != std::future_status::ready) return {false, "no answer"};
    return got.get();
  }
};

// The window's page gets what the loopback bridge's clients get: results, the dispatcher's error
// values and the permission table's refusals.
TEST(WindowPageCalls, AnswerAsTheBridgeDoes) {
  PageCallFixture f;
  EXPECT_EQ(f.call("get_startup_state"), std::make_pair(false, std::string(R"("the application is still starting")")));

  f.attach();
  struct Case {
    std::string command, args;
    bool ok;
    std::string json;
  } cases[] = {
      {"get_startup_state", "{}", true, R"({"status":"loading"})"},
      {"Login", R"({"username":"a"})", false, R"("Command Login not found")"},
      {"plugin:fs|read_file", "{}", false, R"("Command plugin:fs|read_file not allowed by ACL")"},
      {"plugin:app|version", "{}", true, "\"" + f.context->version.text() + "\""},
      {"get_startup_state", "[1]", false, R"("`args` must be a JSON object")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(f.call(c.command, c.args), std::make_pair(c.ok, c.json)) << c.command << " " << c.args;
  }
}

}  // namespace
