// Every sign-in in a browser window of the program's own, in a process that names no display (a
// service): one answer, the desktop session's code with its reason, and no browser started for
// it. A BKDS call that may sign in still uses a stored token, in a browser without a window.
#include "bkds/browser.hpp"
#include "bkds/compare.hpp"
#include "bkds/individuals.hpp"
#include "fakes/bkds_server.hpp"
#include "libs/wecos/login.hpp"
#include "mebbis/scrape.hpp"
#include "platform/browser.hpp"
#include "support/db.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace quorel {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

constexpr std::string_view kReason = "masaustu_oturumu_gerekli: neither DISPLAY nor WAYLAND_DISPLAY is set, no browser window can be shown";

class NoDisplay : public ::testing::Test {
 protected:
  void SetUp() override { pool_ = test::open_migrated_pool(dir_ / "q.db"); }

  // The loopback BKDS's API in a form the direct path does not take for the loopback (one number
  // for 127.0.0.1): the call goes through the browser on the site, as with the ministry's. The
  // browser reads the number as 127.0.0.1, so its fetches stay on the site's own origin.
  std::string api_through_browser() const {
    auto url = server_.api_url();
    url.replace(url.find("127.0.0.1"), 9, "2130706433");
    return url;
  }

  // The comparison's and the people list's options: both may sign in, through the browser.
  template <class Options>
  Options signing_in() const {
    Options o;
    o.api_base = api_through_browser();
    o.now = sys_days{2026y / March / 10};
    o.allow_login = true;
    o.sign_in.limit = 2s;  // a wait that would begin could only fail this test
    return o;
  }
  bkds::RunOptions compare_options() const { return signing_in<bkds::RunOptions>(); }
  bkds::IndividualsOptions people_options() const {
    auto o = signing_in<bkds::IndividualsOptions>();
    o.first_attempt = false;
    return o;
  }
  std::string compare_failure(std::optional<std::string> token) {
    auto r = bkds::run_bkds_comparison(*pool_, std::move(token), 2026y / March / 2, 2026y / March / 2, {}, compare_options());
    if (r) return "(a report)";
    if (std::holds_alternative<bkds::NeedsLogin>(r.error())) return "(needs_login)";
    return std::get<std::string>(r.error());
  }
  std::string people_failure(std::optional<std::string> token) {
    auto r = bkds::fetch_bkds_individuals(std::move(token), *pool_, {}, {}, 2026y / March / 2, 2026y / March / 2,
                                          people_options());
    if (r) return "(a report)";
    return bkds::failure_text(r.error());
  }

  test::TempDir dir_;
  std::shared_ptr<db::Pool> pool_;
  fakes::FakeBkdsServer server_;
  // The program's data folder, where the MEBBİS and BKDS browsers keep their profiles.
  test::ScopedEnv data_{"XDG_DATA_HOME", (dir_ / "share").string()};
  test::ScopedEnv site_{"QUOREL_BKDS_SITE_URL", server_.site_url()};
  test::ScopedEnv x_{"DISPLAY", std::nullopt};
  test::ScopedEnv wayland_{"WAYLAND_DISPLAY", std::nullopt};
};

TEST_F(NoDisplay, EverySignInWindowAnswersTheDesktopSessionAndStartsNoBrowser) {
  const auto profiles = dir_ / "profiles";
  const auto data_profiles = dir_ / "share" / "quorel" / "browser-profiles";
  const std::string browser_step = "browser: " + std::string(kReason);
  struct Case {
    const char* name;
    std::function<std::string()> run;
    std::string expected;
  };
  std::vector<std::string> phases;
  const Case cases[] = {
      {"the launcher's window", [&] { return platform::launch_browser(profiles).error().message; }, std::string(kReason)},
      {"the WEÇOS sign-in",
       [&] {
         auto r = wecos::wecos_browser_login(
             "http://127.0.0.1:9", profiles,
             [&](std::string_view phase, std::string_view) { phases.push_back("wecos " + std::string(phase)); });
         return r ? std::string("(signed in)") : r.error().message;
       },
       std::string(kReason)},
      {"the MEBBİS scrape",
       [&] {
         mebbis::MebbisScrapeOptions o;
         o.site.base = "http://127.0.0.1:9";
         auto r = mebbis::scrape_mebbis(
             [&](std::string_view phase, std::string_view) { phases.push_back("mebbis " + std::string(phase)); }, o);
         return r ? std::string("(scraped)") : r.error();
       },
       browser_step},
      {"a client copy's BKDS sign-in window",
       [&] {
         auto r = bkds::launch_bkds_browser(false);
         return r ? std::string("(a window)") : r.error();
       },
       browser_step},
      {"the BKDS comparison without a token", [&] { return compare_failure(std::nullopt); }, browser_step},
      {"the BKDS people list without a token", [&] { return people_failure(std::nullopt); }, browser_step},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.run(), c.expected) << c.name;
    EXPECT_FALSE(std::filesystem::exists(profiles)) << c.name << ": a browser was started";
    EXPECT_FALSE(std::filesystem::exists(data_profiles)) << c.name << ": a browser was started";
  }
  // Each sign-in said it opens the browser, and nothing after.
  EXPECT_EQ(phases, (std::vector<std::string>{"wecos opening", "mebbis opening"}));
  EXPECT_EQ(server_.refresh_calls(), 0);
}

TEST_F(NoDisplay, BkdsTriesAStoredTokenWithoutAWindowAndOnlyItsSignInNeedsTheDesktop) {
  const std::string browser_step = "browser: " + std::string(kReason);
  // BKDS refuses the token: the sign-in it would need is the desktop's.
  EXPECT_EQ(compare_failure("eski-token"), browser_step);
  EXPECT_EQ(people_failure("eski-token"), browser_step);
  EXPECT_EQ(server_.tokens_seen(), (std::vector<std::string>{"eski-token", "eski-token"}));
  // A token BKDS takes: the comparison runs, its browser without a window.
  EXPECT_EQ(compare_failure(server_.current_refresh_token()), "(a report)");
  EXPECT_EQ(people_failure(server_.current_refresh_token()), "(a report)");
  EXPECT_EQ(server_.refresh_calls(), 4);
}

}  // namespace
}  // namespace quorel
