// The BKDS client inside Debian's chromium (headless) against the loopback BKDS site: the
// requests as fetches of the site's own page, and the sign-in cookie watch.
#include "bkds/browser.hpp"
#include "fakes/bkds_server.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace quorel {
namespace {

using namespace std::chrono_literals;

class BkdsBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = bkds::bkds_await_task_result(true, server.site_url());
    ASSERT_TRUE(s) << s.error();
    session = std::move(*s);
  }
  void TearDown() override {
    if (session.browser) bkds::bkds_await_task_done(std::move(session));
  }
  fakes::FakeBkdsServer server;
  bkds::BkdsBrowserSession session;
};

TEST_F(BkdsBrowser, ClientRunsItsRequestsInThePage) {
  server.add_rows({{"p-1", "A** B**", "", 1, "2026-03-02T08:00:00+03:00", "", 1}});
  auto ready = bkds::bkds_ready_client(session, server.api_url(), std::string("ref-1"), false, nullptr);
  ASSERT_TRUE(ready) << bkds::failure_text(ready.error());
  EXPECT_EQ(ready->institution, "rem-42");
  EXPECT_EQ(ready->client->refresh_token(), "ref-2");
  auto rows = bkds::bkds_fetch_daily_activity(*ready->client, ready->institution, "2026-03-02", "2026-03-02");
  ASSERT_TRUE(rows) << rows.error().text();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front().individual_full_name, "A** B**");
  // The page's fetch carried the bearer token.
  bool bearer = false;
  for (const auto& r : server.http().requests())
    if (r.path == "/api/activity/daily-activity/each-individual/") bearer = r.headers.count("authorization") > 0;
  EXPECT_TRUE(bearer);

  // A refused token without sign-in allowed asks for one.
  auto refused = bkds::bkds_ready_client(session, server.api_url(), std::string("ref-1"), false, nullptr);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(std::holds_alternative<bkds::NeedsLogin>(refused.error()));
}

TEST_F(BkdsBrowser, TransportFailuresAreTransportErrors) {
  bkds::BrowserTransport transport(session.tab, 5s);
  // A fetch the page cannot make: its thrown text.
  auto thrown = transport.get("http://127.0.0.1:1/nothing", std::nullopt);
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error().kind, bkds::BkdsErrorKind::transport);
  EXPECT_TRUE(thrown.error().text().starts_with("BKDS transport error: TypeError")) << thrown.error().text();
  // A request that never answers ends with the evaluation's time-out.
  server.http().on("GET", "/api/slow", [](const fakes::FakeRequest&) {
    fakes::FakeResponse r;
    r.hang = true;
    return r;
  });
  bkds::BrowserTransport quick(session.tab, 500ms);
  auto slow = quick.get(server.api_url() + "/slow", std::nullopt);
  ASSERT_FALSE(slow);
  EXPECT_TRUE(slow.error().text().starts_with("BKDS transport error: evaluate: ")) << slow.error().text();
}

TEST_F(BkdsBrowser, SignInWaitsForTheCookie) {
  server.set_login_delay_ms(700);
  auto started = std::chrono::steady_clock::now();  // the page's timer starts after this
  ASSERT_TRUE(session.tab->navigate(server.site_url() + "/auth/login"));
  bkds::SignInWait wait;
  wait.poll = 100ms;
  wait.settle = 50ms;
  wait.limit = 20s;
  auto token = bkds::wait_for_bkds_sign_in(*session.tab, wait);
  ASSERT_TRUE(token) << token.error();
  EXPECT_EQ(*token, "ref-1");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 700ms);

  // No cookie ever (a fresh profile: cookies are kept per host, whatever the port): the limit;
  // a cancel: at once.
  fakes::FakeBkdsServer never;
  never.set_login_delay_ms(-1);
  auto fresh = bkds::bkds_await_task_result(true, never.site_url());
  ASSERT_TRUE(fresh) << fresh.error();
  bkds::bkds_await_task_done(std::move(session));
  session = std::move(*fresh);
  ASSERT_TRUE(session.tab->navigate(never.site_url() + "/auth/login"));
  wait.limit = 600ms;
  auto timeout = bkds::wait_for_bkds_sign_in(*session.tab, wait);
  ASSERT_FALSE(timeout);
  EXPECT_EQ(timeout.error(), "giris_timeout");
  wait.limit = 20s;
  wait.cancelled = bkds::new_sign_in_cancel_flag();
  std::thread canceller([] {
    std::this_thread::sleep_for(300ms);
    bkds::cancel_bkds_sign_ins();
  });
  auto cancelled = bkds::wait_for_bkds_sign_in(*session.tab, wait);
  canceller.join();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), "giris_iptal");
}

TEST_F(BkdsBrowser, SignInAtTheRealPaceWaitsForTheSettleOfTheCookie) {
  // The page sets the cookie empty at once: that round and the next ones go on waiting. The
  // server's delay runs from the request, so the time is taken before the navigation.
  server.set_login_delay_ms(1000);
  auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(session.tab->navigate(server.site_url() + "/auth/login"));
  bkds::SignInWait wait;  // 800 ms rounds, 500 ms settle
  wait.limit = 20s;
  auto token = bkds::wait_for_bkds_sign_in(*session.tab, wait);
  auto took = std::chrono::steady_clock::now() - asked;
  ASSERT_TRUE(token) << token.error();
  EXPECT_EQ(*token, "ref-1");
  EXPECT_GE(took, 1000ms + 500ms);
}

}  // namespace
}  // namespace quorel
