// The phone link's runtime on a real database against a loopback relay and presence service:
// what a start runs for each state of the stored link and the settings, and that overlapping
// starts and a stop leave nothing behind that could no longer be stopped.
#include "commands/mobile_runtime.hpp"
#include "core/app.hpp"
#include "core/state.hpp"
#include "db/log_capture.hpp"
#include "db/pool.hpp"
#include "fakes/relay_server.hpp"
#include "net/lan_ip.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "support/db.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <mutex>

namespace quorel::commands {
namespace {

using namespace std::chrono_literals;
using Journal = fakes::FakeRelay::Journal;

config::Key32 runtime_key(std::uint8_t v) {
  config::Key32 k{};
  k.fill(v);
  return k;
}

fakes::FakeRelay::Options runtime_phone_relay() {
  fakes::FakeRelay::Options o;
  o.phones = true;
  return o;
}

class MobileRuntime : public ::testing::Test {
 protected:
  void SetUp() override {
    // The runtime's LAN announcement answers on the loopback only.
    ::setenv("QUOREL_MDNS_BIND", "127.0.0.1:0", 1);
    pool_ = test::open_migrated_pool(dir_ / "q.db");
    state_->pool->set(pool_);
    state_->master_key->set(runtime_key(0x31));
    state_->lan_ip->set(std::make_shared<net::LanIpWatch>(lan_tx_.subscribe()));
    app_ = core::AppHandle{state_, nullptr, rt_.executor(), runtime::system_clock()};
    exec("UPDATE app_settings SET desktop_port = 8799, presence_url = ?1 WHERE id = 1", presence_.url());
  }
  void TearDown() override {
    note_producer();
    test::run_async(stop_presence_publisher(*state_));
    // A producer's task lets go of its stop signal when it has ended.
    std::lock_guard lk(producers_mu_);
    for (const auto& p : producers_) EXPECT_TRUE(test::eventually([&] { return p->receiver_count() == 0; }));
    rt_.shutdown();
  }

 public:
  void note_producer() {
    std::lock_guard lk(producers_mu_);
    if (auto p = state_->mobile_producer_stop->get(); p && *p) producers_.push_back(*p);
  }

 protected:
  template <class... A>
  void exec(std::string_view sql, const A&... args) {
    ASSERT_TRUE(pool_->execute(sql, args...));
  }
  void link() {
    exec("INSERT OR REPLACE INTO mobile_link (id, access_code, producer_jwt, relay_url, presence_url, install_code) "
         "VALUES (1, 'ODA1', 'jwt-1', ?1, 'wss://unused.invalid', '100001')",
         relay_.url());
  }
  std::expected<void, std::string> start() {
    auto r = test::run_async(start_mobile_runtime(app_));
    note_producer();
    return r;
  }
  bool running(bool producer, bool presence) {
    return relay_.wait([&](const Journal& j) { return j.producers_open == (producer ? 1u : 0u); }, 10s) &&
           presence_.wait([&](const Journal& j) { return j.presence_open == (presence ? 1u : 0u); }, 10s);
  }

  test::TempDir dir_;
  std::shared_ptr<db::Pool> pool_;
  fakes::FakeRelay relay_{runtime_phone_relay()};
  fakes::FakeRelay presence_;
  runtime::WatchSender<net::Ipv4> lan_tx_{net::Ipv4{192, 168, 7, 20}};
  runtime::Runtime rt_{2};
  // After the runtime, so it goes first: a connection still waiting on one of its watches is woken
  // while the loop it waits on exists.
  std::shared_ptr<core::AppState> state_ = std::make_shared<core::AppState>();
  core::AppHandle app_;
  std::mutex producers_mu_;
  std::vector<std::shared_ptr<runtime::StopSignal>> producers_;  // every producer a start left running
};

TEST_F(MobileRuntime, StartsProducerAndPresenceFromTheStoredLinkAndStopsThem) {
  link();
  ASSERT_TRUE(start());
  ASSERT_TRUE(running(true, true));
  EXPECT_EQ(relay_.journal().producer_queries.at(0), "code=ODA1&role=producer&token=jwt-1");
  ASSERT_TRUE(presence_.wait([](const Journal& j) { return !j.presence_texts.empty(); }, 10s));
  // The settings' presence address and the LAN port, under the link's access code.
  EXPECT_EQ(presence_.journal().presence_queries.at(0), "code=ODA1");
  EXPECT_EQ(presence_.journal().presence_texts.at(0), R"({"local_ip":"192.168.7.20","port":8799,"t":"state"})");

  test::run_async(stop_presence_publisher(*state_));
  EXPECT_TRUE(running(false, false));
  EXPECT_FALSE(state_->mobile_producer_stop->get());
  EXPECT_FALSE(state_->mobile_task->get());
}

TEST_F(MobileRuntime, OverlappingStartsLeaveOneOfEach) {
  link();
  std::vector<runtime::TaskHandle> starts;
  for (int i = 0; i < 3; ++i) {
    starts.push_back(runtime::spawn(rt_.executor(), [](core::AppHandle app, MobileRuntime* self) -> runtime::awaitable<void> {
      auto r = co_await start_mobile_runtime(app);
      if (!r) throw std::runtime_error(r.error());
      self->note_producer();
    }(app_, this)));
  }
  for (auto& s : starts) test::run_async(s.join());
  for (auto& s : starts) EXPECT_FALSE(s.error());
  ASSERT_TRUE(running(true, true));
  // Every replaced producer ends; once they have, nothing but the current one can link again.
  {
    auto now = state_->mobile_producer_stop->get();
    const auto current = now && *now ? *now : nullptr;
    std::lock_guard lk(producers_mu_);
    for (const auto& p : producers_)
      if (p != current) EXPECT_TRUE(test::eventually([&] { return p->receiver_count() == 0; }));
  }
  // A replaced producer whose link opened after the current one's took its place at the relay,
  // which closes the older link of a code; the current one then links again after its back-off
  // (up to six seconds): one link stays. A link each start, and the current one's again at most
  // once for each of the two replaced ones.
  const auto settled = test::scaled(std::chrono::milliseconds(20000));
  EXPECT_TRUE(relay_.wait([](const Journal& j) { return j.producers_open == 1; }, settled));
  EXPECT_TRUE(presence_.wait([](const Journal& j) { return j.presence_open == 1; }, settled));
  EXPECT_LE(relay_.journal().producer_queries.size(), 5u);

  test::run_async(stop_presence_publisher(*state_));
  EXPECT_TRUE(running(false, false));
}

TEST_F(MobileRuntime, WhatRunsForEachStateOfTheLinkAndSettings) {
  test::LogCapture logs;
  // No link: whatever ran is stopped, nothing starts.
  auto old_producer = std::make_shared<runtime::StopSignal>();
  auto old_rx = old_producer->subscribe();
  state_->mobile_producer_stop->set(old_producer);
  ASSERT_TRUE(start());
  EXPECT_TRUE(old_rx.is_stopped());
  EXPECT_FALSE(state_->mobile_producer_stop->get());

  // An empty presence address: the producer alone.
  link();
  exec("UPDATE app_settings SET presence_url = '' WHERE id = 1");
  ASSERT_TRUE(start());
  ASSERT_TRUE(running(true, false));
  EXPECT_FALSE(state_->mobile_task->get());

  // No LAN address watch: the producer alone too.
  exec("UPDATE app_settings SET presence_url = ?1 WHERE id = 1", presence_.url());
  state_->lan_ip->take();
  ASSERT_TRUE(start());
  ASSERT_TRUE(running(true, false));

  // Another master key cannot open the desktop key: the error, and nothing runs.
  state_->master_key->set(runtime_key(0x77));
  auto refused = start();
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().empty());
  EXPECT_TRUE(running(false, false));

  // Without a pool: "pool_unavailable", after the stop.
  state_->master_key->set(runtime_key(0x31));
  ASSERT_TRUE(start());
  ASSERT_TRUE(running(true, false));
  state_->pool->take();
  EXPECT_EQ(start().error(), "pool_unavailable");
  EXPECT_TRUE(running(false, false));
}

TEST_F(MobileRuntime, APublisherFailureLeavesTheProducerAndATrace) {
  test::LogCapture logs;
  link();
  // Without a settings row the producer still starts (with an empty tenant); the publishers
  // cannot learn the port and the presence address.
  exec("DROP TABLE app_settings");
  ASSERT_TRUE(start());
  ASSERT_TRUE(running(true, false));
  EXPECT_EQ(logs.count("mobile publishers restart failed: "), 1u);
}

}  // namespace
}  // namespace quorel::commands
