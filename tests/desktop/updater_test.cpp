#include "desktop/updater.hpp"
#include "db/log_capture.hpp"
#include "fakes/fake_shell.hpp"
#include "fakes/http_server.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "support/test_support.hpp"
#include "wire/json.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace quorel;
using namespace quorel::core;
using namespace quorel::desktop;
using namespace std::chrono_literals;

namespace {

constexpr const char* kManifestPath = "/win-x64/latest.json";

UpdaterConfig config_for(const fakes::FakeHttpServer& feed) { return {feed.base_url() + "/", "test-public-key"}; }

// The feed answers the updater's request with `first` and the minimum-version re-fetch with `second`.
void serve_twice(fakes::FakeHttpServer& feed, fakes::FakeResponse first, fakes::FakeResponse second) {
  auto n = std::make_shared<std::atomic<int>>(0);
  feed.on("GET", kManifestPath, [=](const fakes::FakeRequest&) { return (*n)++ % 2 == 0 ? first : second; });
}

}  // namespace

TEST(UpdateCheck, MandatoryFollowsTheMinimumVersion) {
  fakes::FakeHttpServer feed;
  struct Case {
    const char* running;
    const char* minimum;  // nullptr: absent
    bool mandatory;
  };
  for (auto c : {Case{"1.5.0", "1.5.1", true}, Case{"1.5.0", "1.5.0", false}, Case{"1.5.0", "v1.5.1", true},
                 Case{"1.5.0", "vv1.5.1", true}, Case{"1.5.0", "V1.5.1", false}, Case{"1.5.0", nullptr, false},
                 Case{"1.5.0", "1.5", false}, Case{"1.5.0", "latest", false}, Case{"1.5.0-beta.1", "1.5.0", true},
                 Case{"1.5.0", "1.4.9", false}, Case{"1.5.9", "1.5.10", true}}) {
    nlohmann::json m{{"version", "1.6.0"}};
    if (c.minimum) m["minimum_version"] = c.minimum;
    feed.on("GET", kManifestPath, [m](const fakes::FakeRequest&) { return fakes::FakeResponse::json(m.dump()); });
    test::LogCapture logs;
    auto r = check_update(config_for(feed), c.running);
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ((*r)->mandatory, c.mandatory) << c.running << " / " << (c.minimum ? c.minimum : "none");
    EXPECT_EQ(logs.count("manifest re-fetch"), 0u);
  }
  EXPECT_EQ(feed.requests().back().path, kManifestPath);
}

TEST(UpdateCheck, AnswersTheOfferInItsWireForm) {
  fakes::FakeHttpServer feed;
  feed.on("GET", kManifestPath, [](const fakes::FakeRequest&) {
    return fakes::FakeResponse::json(R"({"version":"1.6.0"})");
  });
  auto r = check_update(config_for(feed), "1.5.0");
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(wire::write(**r), R"({"version":"1.6.0","current_version":"1.5.0","notes":"","pub_date":"","mandatory":false})");

  feed.on("GET", kManifestPath, [](const fakes::FakeRequest&) {
    return fakes::FakeResponse::json(
        R"({"version":"v1.6.0","notes":"Yenilikler","pub_date":"2026-12-15T07:30:00Z","platforms":{"x":1}})");
  });
  r = check_update(config_for(feed), "1.5.0");
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->version, "v1.6.0");
  EXPECT_EQ((*r)->notes, "Yenilikler");
  EXPECT_EQ((*r)->pub_date, "2026-12-15 7:30:00.0 +00:00:00");

  // A date the feed wrote in another form is left out; the update is still offered.
  feed.on("GET", kManifestPath, [](const fakes::FakeRequest&) {
    return fakes::FakeResponse::json(R"({"version":"1.6.0","pub_date":"yesterday"})");
  });
  r = check_update(config_for(feed), "1.5.0");
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->pub_date, "");

  // Nothing newer: no update, not an error.
  for (const char* offered : {"1.5.0", "1.4.0", "1.5.0-rc.1"}) {
    feed.on("GET", kManifestPath, [offered](const fakes::FakeRequest&) {
      return fakes::FakeResponse::json(nlohmann::json{{"version", offered}}.dump());
    });
    r = check_update(config_for(feed), "1.5.0");
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->has_value()) << offered;
  }
}

TEST(UpdateCheck, AFailedRefetchStillReportsTheUpdate) {
  fakes::FakeHttpServer feed;
  auto offer = fakes::FakeResponse::json(R"({"version":"1.6.0","minimum_version":"9.0.0"})");
  auto slow = offer;
  slow.delay = 11s;
  struct Case {
    fakes::FakeResponse second;
    std::string warning;
  };
  for (const auto& c : {Case{fakes::FakeResponse{404, {}, "gone"}, "http status 404 Not Found"},
                        Case{fakes::FakeResponse::json("<html>"), "manifest parse: "},
                        Case{fakes::FakeResponse::json(R"({"minimum_version":"9.0.0"})"), "manifest parse: "},
                        Case{slow, "network: "}}) {
    serve_twice(feed, offer, c.second);
    test::LogCapture logs;
    auto r = check_update(config_for(feed), "1.5.0");
    ASSERT_TRUE(r && *r) << c.warning;
    EXPECT_FALSE((*r)->mandatory);
    EXPECT_EQ(logs.count("manifest re-fetch for minimum_version failed: " + c.warning), 1u) << c.warning;
  }
}

TEST(UpdateCheck, UpdaterFailuresAreErrors) {
  fakes::FakeHttpServer feed;
  feed.on("GET", kManifestPath, [](const fakes::FakeRequest&) { return fakes::FakeResponse{503, {}, "busy"}; });
  auto r = check_update(config_for(feed), "1.5.0");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "updater check: http status 503 Service Unavailable");

  feed.on("GET", kManifestPath, [](const fakes::FakeRequest&) { return fakes::FakeResponse::json(R"({"version":"new"})"); });
  r = check_update(config_for(feed), "1.5.0");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("updater check: ")) << r.error();

  r = check_update({"http://updates.example.org", "key"}, "1.5.0");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "updater builder: the update feed must be an https address: http://updates.example.org");
  r = check_update({feed.base_url(), ""}, "1.5.0");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "updater builder: no updater public key configured");
  EXPECT_EQ(manifest_url("https://u.example.org/feed//"), "https://u.example.org/feed/win-x64/latest.json");
}

TEST(PeriodicUpdateCheck, ChecksAfter30sThen14400sAfterEachEnd) {
  fakes::FakeHttpServer feed;
  auto clock = std::make_shared<runtime::ManualClock>();
  std::atomic<int> requests{0};
  std::atomic<bool> slow_first_check{true};
  feed.on("GET", kManifestPath, [&](const fakes::FakeRequest&) {
    // The first check takes 100 s of clock time.
    if (requests++ == 0 && slow_first_check) clock->advance(100s);
    return fakes::FakeResponse::json(R"({"version":"1.6.0","minimum_version":"1.5.1"})");
  });
  runtime::Runtime rt{2};
  auto shell = std::make_shared<test::FakeShell>();
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> emitted;
  shell->add_emit_listener([&](std::string_view e, const std::string& p) {
    std::lock_guard lk(mu);
    emitted.emplace_back(std::string(e), p);
  });
  AppHandle app{std::make_shared<AppState>(), shell, rt.executor(), clock};
  auto task = runtime::spawn(app.executor, run_periodic_update_check(app, config_for(feed), "1.5.0"));
  auto asleep = [&] { return test::eventually([&] { return clock->sleepers() == 1; }); };
  // Still asleep with `left` to go, and no request made meanwhile.
  auto quiet = [&](std::chrono::seconds left, int want) {
    return clock->until_next_wake() == std::chrono::nanoseconds(left) && requests.load() == want;
  };

  ASSERT_TRUE(asleep());
  clock->advance(29s);
  EXPECT_TRUE(quiet(1s, 0));
  clock->advance(1s);
  ASSERT_TRUE(test::eventually([&] {
    std::lock_guard lk(mu);
    return emitted.size() == 1;
  }));
  EXPECT_EQ(emitted[0].first, "update_available");
  EXPECT_EQ(emitted[0].second,
            R"({"version":"1.6.0","current_version":"1.5.0","notes":"","pub_date":"","mandatory":true})");
  EXPECT_EQ(requests.load(), 2);

  // The check ended 100 s after it began; the next one comes 14400 s after that end.
  ASSERT_TRUE(asleep());
  clock->advance(14300s);
  EXPECT_TRUE(quiet(100s, 2));
  clock->advance(99s);
  EXPECT_TRUE(quiet(1s, 2));
  clock->advance(1s);
  ASSERT_TRUE(test::eventually([&] { return requests.load() == 4; }));
  ASSERT_TRUE(test::eventually([&] {
    std::lock_guard lk(mu);
    return emitted.size() == 2;  // announced again until installed
  }));

  // A failing feed is logged and the task keeps its rhythm.
  test::LogCapture logs;
  feed.on("GET", kManifestPath, [&](const fakes::FakeRequest&) {
    ++requests;
    return fakes::FakeResponse{500, {}, ""};
  });
  ASSERT_TRUE(asleep());
  clock->advance(14400s);
  ASSERT_TRUE(test::eventually(
      [&] { return logs.count("periodic update check failed: updater check: http status 500 Internal Server Error") == 1; }));
  ASSERT_TRUE(asleep());
  {
    std::lock_guard lk(mu);
    EXPECT_EQ(emitted.size(), 2u);
  }
  task.abort();
  ASSERT_TRUE(test::eventually([&] { return task.is_finished(); }));
  rt.shutdown();
}

TEST(PeriodicUpdateCheck, WithoutAFeedNothingIsCheckedAndThatIsLoggedOnce) {
  test::LogCapture logs;
  test::ScopedEnv url("QUOREL_UPDATE_URL", std::nullopt);
  EXPECT_EQ(updater_config_from_env(), std::nullopt);
  auto clock = std::make_shared<runtime::ManualClock>();
  runtime::Runtime rt{1};
  AppHandle app{std::make_shared<AppState>(), std::make_shared<test::FakeShell>(), rt.executor(), clock};
  auto task = runtime::spawn(app.executor, run_periodic_update_check(app));
  ASSERT_TRUE(test::eventually([&] { return task.is_finished(); }));
  EXPECT_EQ(clock->sleepers(), 0u);
  EXPECT_EQ(logs.count("update check off: no update feed configured"), 1u);
  rt.shutdown();
}
