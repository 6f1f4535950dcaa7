// The WEÇOS sign-in in a visible chromium against the loopback WEÇOS sign-in page.
#include "fakes/wecos_server.hpp"
#include "libs/wecos/login.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <signal.h>

using namespace quorel;
using namespace std::chrono_literals;

namespace {

wecos::WecosLoginTimings short_waits(std::chrono::milliseconds limit) { return {100ms, 50ms, limit}; }

}  // namespace

TEST(WecosLogin, WaitsForBothCookiesAndKeepsTheBrowserOpen) {
  fakes::FakeWecosServer fake("oturum-7", "K42");
  fake.set_login("ok", 500);
  test::TempDir data;
  std::vector<std::string> phases;
  auto session = wecos::wecos_browser_login(fake.base_url() + "/", data / "browser-profiles",
                                            [&](std::string_view phase, std::string_view message) {
                                              phases.push_back(std::string(phase) + " " + std::string(message));
                                            },
                                            {}, short_waits(20s));
  ASSERT_TRUE(session) << session.error().message;
  EXPECT_EQ(phases, (std::vector<std::string>{"opening Tarayıcı açılıyor", "login_wait WEÇOS girişi bekleniyor"}));
  EXPECT_EQ(session->wecos_user, "oturum-7");
  EXPECT_EQ(session->krm_kod, "K42");
  int pid = session->browser->pid();
  EXPECT_EQ(::kill(pid, 0), 0);
  session->browser.reset();
  EXPECT_TRUE(test::eventually([&] { return ::kill(pid, 0) != 0; }, 10s));
}

TEST(WecosLogin, RefusedCookiesRunIntoTheLimitAndCancelEndsIt) {
  fakes::FakeWecosServer fake;
  test::TempDir data;
  for (std::string variant : {"deleted", "no_code", "never"}) {
    fake.set_login(variant, 0);
    auto r = wecos::wecos_browser_login(fake.base_url(), data / "browser-profiles", {}, {}, short_waits(1500ms));
    ASSERT_FALSE(r) << variant;
    EXPECT_EQ(r.error().message, "giris_timeout") << variant;
  }
  int polls = 0;
  auto cancelled = wecos::wecos_browser_login(fake.base_url(), data / "browser-profiles", {},
                                              [&] { return ++polls >= 3; }, short_waits(60s));
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().message, "giris_iptal");
  EXPECT_TRUE(std::filesystem::is_empty(data / "browser-profiles"));

  auto missing = wecos::wecos_browser_login(fake.base_url(), data / "p", {}, {}, short_waits(1s), [] {
    return platform::launch_browser_with({.headless = false, .profiles_root = "/nonexistent-root/p",
                                          .executable = std::filesystem::path("/nonexistent/chromium")});
  });
  ASSERT_FALSE(missing);
}
