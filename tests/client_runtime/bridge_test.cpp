// The hub event bridge against a loopback /api/events on the program's own transport, with its
// delays shrunk.
#include "client_runtime/bridge.hpp"
#include "db/log_capture.hpp"
#include "fakes/events_hub.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace quorel::test {
namespace {

using namespace std::chrono_literals;
using client_runtime::BridgeTimings;
using nlohmann::json;

TEST(BridgeParts, EventAddressDelayMessagesAndAllowList) {
  EXPECT_EQ(client_runtime::hub_events_url("https://hub.local:8443"), "wss://hub.local:8443/api/events");
  EXPECT_EQ(client_runtime::hub_events_url("http://10.0.0.5:8080"), "ws://10.0.0.5:8080/api/events");
  EXPECT_EQ(client_runtime::hub_events_url("hub:1"), "ws://hub:1/api/events");

  std::vector<long> delays;
  for (std::uint32_t n : {0u, 1u, 2u, 3u, 4u, 5u, 6u, UINT32_MAX}) {
    delays.push_back(client_runtime::bridge_backoff_delay(n, 0ms).count());
  }
  EXPECT_EQ(delays, (std::vector<long>{1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000}));
  EXPECT_EQ(client_runtime::bridge_backoff_delay(2, 500ms).count(), 4500);

  auto e = client_runtime::parse_hub_event(R"({"type":"activity_new","data":[1,2]})");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->type, "activity_new");
  EXPECT_EQ(e->data, json::parse("[1,2]"));
  EXPECT_TRUE(client_runtime::parse_hub_event(R"({"type":"x"})")->data.is_null());
  for (std::string bad : {R"({"type":5})", "not json", "[]", R"({"data":1})", R"("activity_new")"}) {
    EXPECT_FALSE(client_runtime::parse_hub_event(bad)) << bad;
  }

  for (std::string name : {"activity_new", "status_tick", "plans_updated", "tenant_config_updated",
                           "individuals_synced", "person_merge_candidates_changed", "notification_raised",
                           "external_session_changed", "bkds_compare_progress", "bkds_individuals_progress",
                           "plan_check_progress", "auto_sync_finished"}) {
    EXPECT_TRUE(client_runtime::is_bridged_event(name)) << name;
  }
  for (std::string name : {"client_session_expired", "client_link_state", "wecos_login_progress", "", "Activity_new"}) {
    EXPECT_FALSE(client_runtime::is_bridged_event(name)) << name;
  }
}

// What the bridge raised, in order.
class Recorder {
 public:
  std::expected<void, std::string> emit(std::string_view name, const json& payload) {
    std::lock_guard lk(mu_);
    if (fail_ == name) {
      fail_.clear();
      return std::unexpected(std::string("webview gone"));
    }
    events_.emplace_back(std::string(name) + " " + payload.dump());
    cv_.notify_all();
    return {};
  }
  void fail_next(std::string name) {
    std::lock_guard lk(mu_);
    fail_ = std::move(name);
  }
  // Waits until at least n events came; answers them all.
  std::vector<std::string> wait(std::size_t n, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, scaled(limit), [&] { return events_.size() >= n; });
    return events_;
  }
  std::vector<std::string> now() {
    std::lock_guard lk(mu_);
    return events_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> events_;
  std::string fail_;
};

const std::string kConnected = R"(client_link_state {"state":"connected"})";
const std::string kReconnecting = R"(client_link_state {"state":"reconnecting"})";
const std::string kPlans = "plans_updated null";
const std::string kTenant = "tenant_config_updated null";
const std::string kExpired = "client_session_expired null";

class BridgeTest : public ::testing::Test {
 protected:
  void start(std::string hub_url, std::optional<std::string> token) {
    client_runtime::ClientConfig c;
    c.mode = "client";
    c.hub_url = std::move(hub_url);
    auto made = client_runtime::new_hub_client(dir.path(), c, config::Key32{});
    ASSERT_TRUE(made);
    client = *made;
    if (token) client->set_session_token(*token);
    client_runtime::BridgeContext ctx;
    ctx.clock = runtime::system_clock();
    ctx.emit = [this](std::string_view n, const json& p) { return recorder.emit(n, p); };
    ctx.timings = BridgeTimings{30ms, 20ms, 160ms, 5ms, 2000ms};
    task = runtime::spawn(rt.executor(), client_runtime::run_hub_event_bridge(ctx, client));
  }
  void TearDown() override {
    task.abort();
    eventually([&] { return task.is_finished(); });
    rt.shutdown();
  }

  TempDir dir;
  Recorder recorder;
  runtime::Runtime rt{2};
  std::shared_ptr<client_runtime::HubClient> client;
  runtime::TaskHandle task;
};

TEST_F(BridgeTest, WaitsForASessionThenConnectsWithItsCookie) {
  fakes::FakeEventsHub hub;
  start(hub.base_url(), std::nullopt);
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(recorder.now().empty()) << "nothing is said while signed out";
  EXPECT_TRUE(hub.cookies().empty());
  client->set_session_token("t-1");
  auto events = recorder.wait(1);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(recorder.now(), std::vector<std::string>{kConnected}) << "a first connection reloads nothing";
  EXPECT_EQ(hub.cookies(), std::vector<std::string>{"quorel_session=t-1"});
  EXPECT_TRUE(client->link_connected.load());
}

TEST_F(BridgeTest, AConnectionTheHubClosesIsOpenedAgainWithAReload) {
  fakes::FakeEventsHub hub;
  hub.push({0, {}, true});
  start(hub.base_url(), "t");
  auto events = recorder.wait(5);
  EXPECT_EQ(events, (std::vector<std::string>{kConnected, kReconnecting, kConnected, kPlans, kTenant}));
  EXPECT_TRUE(client->link_connected.load());
}

TEST_F(BridgeTest, RefusedSessionIsReportedOncePerArming) {
  fakes::FakeEventsHub hub;
  for (int i = 0; i < 3; ++i) hub.push({401, {}, true});
  hub.push({0, {}, true});
  hub.push({401, {}, true});
  start(hub.base_url(), "t");
  auto events = recorder.wait(13);
  EXPECT_EQ(events, (std::vector<std::string>{kExpired, kReconnecting, kReconnecting, kReconnecting, kConnected, kPlans,
                                               kTenant, kReconnecting, kExpired, kReconnecting, kConnected, kPlans,
                                               kTenant}));
  EXPECT_TRUE(client->client_mode_active()) << "the bridge never drops the token itself";
}

TEST_F(BridgeTest, OnlyTheApplicationsOwnEventsAreRaisedAgain) {
  fakes::FakeEventsHub hub;
  hub.push({0,
            {R"({"type":"activity_new","data":[{"person":"p1"}]})", R"({"type":"plans_updated"})", R"({"type":5})",
             "not json", R"({"type":"client_session_expired","data":null})",
             R"({"type":"client_link_state","data":{"state":"connected"}})", R"({"type":"unknown_event"})",
             R"({"type":"status_tick","data":{"status":"ok"}})"},
            false});
  LogCapture log("debug");
  recorder.fail_next("plans_updated");
  start(hub.base_url(), "t");
  auto events = recorder.wait(3);
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(recorder.now(), (std::vector<std::string>{kConnected, R"(activity_new [{"person":"p1"}])",
                                                       R"(status_tick {"status":"ok"})"}))
      << "the refused emit is lost, the connection stays";
  EXPECT_EQ(log.count("istemci köprüsü: olay masaüstü kabuğu üzerinden iletilemedi"), 1u);
  EXPECT_EQ(log.count("event=plans_updated"), 1u);
  EXPECT_EQ(log.count("istemci köprüsü: bilinmeyen olay atlandı"), 3u);
}

TEST_F(BridgeTest, UnreachableHubIsRetriedUntilItComes) {
  std::uint16_t port;
  {
    fakes::FakeEventsHub gone;
    port = gone.port();
  }
  LogCapture log("debug");
  start("http://127.0.0.1:" + std::to_string(port), "t");
  auto events = recorder.wait(3);
  EXPECT_EQ(events[0], kReconnecting);
  EXPECT_GE(log.count("istemci köprüsü: WS bağlanamadı"), 1u);
  EXPECT_FALSE(client->link_connected.load());
  fakes::FakeEventsHub back(port);
  eventually([&] { return client->link_connected.load(); });
  events = recorder.wait(events.size() + 3);
  ASSERT_GE(events.size(), 3u);
  std::vector<std::string> tail(events.end() - 3, events.end());
  EXPECT_EQ(tail, (std::vector<std::string>{kConnected, kPlans, kTenant}));
}

}  // namespace
}  // namespace quorel::test
