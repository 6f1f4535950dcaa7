// The browser jobs on the blocking pool against Debian's chromium (headless) and loopback pages:
// the BKDS sign-in's token wait at the real pace, its limit and its navigation error, a script
// whose promise is awaited, and the order in which the release job lets go of its handles.
#include "core/browser_jobs.hpp"
#include "fakes/http_server.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace quorel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using fakes::FakeRequest;
using fakes::FakeResponse;

// A sign-in page on the loopback: the exact cookie empty at once, a look-alike with a value beside
// it, and the token after `delay_ms` (never when negative). The page reports the moment it sets the
// token, so the test measures from the token's appearance, not from the navigation.
class SignInSite {
 public:
  explicit SignInSite(int delay_ms) {
    http.on("GET", "/auth/login", [delay_ms](const FakeRequest&) {
      std::string script =
          "<script>document.cookie = 'auth.refresh-token=; path=/';"
          "document.cookie = 'auth.refresh-token.old=eski; path=/';";
      if (delay_ms >= 0)
        script += "setTimeout(() => { document.cookie = 'auth.refresh-token=tok-7; path=/'; fetch('/appeared'); }, " +
                  std::to_string(delay_ms) + ");";
      script += "</script>";
      return FakeResponse{200, {{"Content-Type", "text/html; charset=utf-8"}}, "<html><body>" + script + "</body></html>"};
    });
    http.on("GET", "/appeared", [this](const FakeRequest&) {
      std::lock_guard lock(mu);
      appeared = Clock::now();
      return FakeResponse{204, {}, ""};
    });
  }
  void forget() {
    std::lock_guard lock(mu);
    appeared.reset();
  }
  std::optional<Clock::time_point> appeared_at() {
    std::lock_guard lock(mu);
    return appeared;
  }
  fakes::FakeHttpServer http;

 private:
  std::mutex mu;
  std::optional<Clock::time_point> appeared;
};

// The cases that only use the browser's tab share one browser (a launch costs seconds of CPU);
// each starts on a blank page, so none sees the page another left.
class BrowserJobs : public ::testing::Test {
 protected:
  static void TearDownTestSuite() {
    shared_browser.reset();
    shared_root.reset();
  }
  void SetUp() override {
    if (!shared_browser) {
      auto root = std::make_unique<test::TempDir>();
      auto launched = platform::launch_headless_browser(*root / "browser-profiles");
      ASSERT_TRUE(launched) << launched.error().message;
      shared_root = std::move(root);
      shared_browser = std::move(*launched);
    }
    browser = shared_browser;
    auto first = browser->first_tab();
    ASSERT_TRUE(first) << first.error().message;
    ASSERT_TRUE(first->navigate("about:blank")) << "the blank page";
    tab = std::make_shared<platform::BrowserTab>(std::move(*first));
  }
  void TearDown() override {
    tab.reset();
    browser.reset();
  }
  // The program's waits, with a limit a stuck test does not sit out.
  static core::BrowserJobSettings settings_for(const std::string& site) {
    core::BrowserJobSettings s;
    s.bkds_site = site;
    s.token_limit = 15s;
    return s;
  }
  static inline std::unique_ptr<test::TempDir> shared_root;
  static inline platform::BrowserHandle shared_browser;
  platform::BrowserHandle browser;
  std::shared_ptr<platform::BrowserTab> tab;
};

// The release job ends the browser it is given: a browser of its own.
class BrowserJobRelease : public ::testing::Test {
 protected:
  void SetUp() override {
    auto launched = platform::launch_headless_browser(data / "browser-profiles");
    ASSERT_TRUE(launched) << launched.error().message;
    browser = std::move(*launched);
  }
  test::TempDir data;
  platform::BrowserHandle browser;
};

TEST_F(BrowserJobs, BkdsSignInTakesTheTokenWithinAPollAndTheSettleOfItsAppearance) {
  // Two empty rounds at least (800 ms apart) before the token shows. A machine busy with other
  // builds can stall any one run by seconds: the best of three runs is held to the bound, which a
  // slower pace or an extra round would miss every time.
  SignInSite site(1800);
  auto best = Clock::duration::max();
  const auto bound = 1300ms + test::scaled(700ms);
  for (int run = 0; run < 3 && best > bound; ++run) {
    site.forget();
    auto token = test::run_async(core::bkds_sign_in_job(tab, settings_for(site.http.base_url())), 90s);
    auto answered = Clock::now();
    ASSERT_TRUE(token) << token.error();
    EXPECT_EQ(*token, "tok-7");  // not the empty value, not the look-alike's
    auto appeared = site.appeared_at();
    ASSERT_TRUE(appeared);
    auto after = answered - *appeared;
    EXPECT_GE(after, 450ms) << "the token is taken only after the settle";
    best = std::min(best, after);
  }
  EXPECT_LE(best, bound) << "one poll, the read and the settle; 700 ms (scaled) for the sanitized build";
}

TEST_F(BrowserJobs, BkdsSignInEndsAtItsLimitOrAtOnceOnANavigationError) {
  SignInSite never(-1);
  auto settings = settings_for(never.http.base_url());
  settings.token_poll = 100ms;
  settings.token_settle = 50ms;
  settings.token_limit = 700ms;
  auto started = Clock::now();
  auto timed_out = test::run_async(core::bkds_sign_in_job(tab, settings), 90s);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error(), "giris_timeout");
  EXPECT_GE(Clock::now() - started, 700ms);

  // A port nobody listens on: the driver's error, long before the wait's limit.
  settings = settings_for("http://127.0.0.1:1");
  settings.token_limit = 60s;
  started = Clock::now();
  auto refused = test::run_async(core::bkds_sign_in_job(tab, settings), 90s);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("navigation: ")) << refused.error();
  EXPECT_LT(Clock::now() - started, test::scaled(20s));
}

TEST_F(BrowserJobs, ScriptJobAwaitsThePromiseAndLetsGoOfTheTab) {
  std::weak_ptr<platform::BrowserTab> watched = tab;
  auto value = test::run_async(
      core::evaluate_script_job("new Promise(r => setTimeout(() => r({n: 6 * 7}), 300))", std::move(tab), 10s), 90s);
  ASSERT_TRUE(value) << value.error().message;
  EXPECT_EQ(*value, R"({"n":42})");
  EXPECT_TRUE(watched.expired()) << "the job keeps the tab";

  auto first = browser->first_tab();
  ASSERT_TRUE(first);
  auto rejected = test::run_async(
      core::evaluate_script_job("Promise.reject(new Error('reddedildi'))", std::make_shared<platform::BrowserTab>(std::move(*first))),
      90s);
  ASSERT_FALSE(rejected);
  EXPECT_NE(rejected.error().message.find("reddedildi"), std::string::npos) << rejected.error().message;
}

TEST_F(BrowserJobRelease, ReleaseLetsGoOfTheBrowserBeforeTheTab) {
  std::weak_ptr<platform::Browser> watched = browser;
  int pid = browser->pid();
  // The tab's own reference to the browser stays until the tab goes: when the browser handle has
  // gone first, only that one is left at the tab's release.
  std::atomic<long> browser_refs_at_tab_release{-1};
  auto first = browser->first_tab();
  ASSERT_TRUE(first);
  std::shared_ptr<platform::BrowserTab> counted(new platform::BrowserTab(std::move(*first)),
                                                [&](platform::BrowserTab* t) {
                                                  browser_refs_at_tab_release = watched.use_count();
                                                  delete t;
                                                });
  test::run_async(core::release_browser_job(std::move(browser), std::move(counted)), 90s);
  EXPECT_EQ(browser_refs_at_tab_release.load(), 1);
  EXPECT_TRUE(watched.expired());
  EXPECT_TRUE(test::eventually([&] { return ::kill(pid, 0) != 0; }, 10s)) << "the browser still runs";
}

}  // namespace
}  // namespace quorel
