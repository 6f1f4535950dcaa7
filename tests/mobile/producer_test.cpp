// The relay producer against a loopback relay that routes phones by peer id, with a phone that
// does its own key agreement and sealing: frames reach the session loop and back, a silent relay
// is noticed, a dead link is reconnected, the back-off restarts after a connection, and a stop
// ends the task at once.
#include "accounts/users.hpp"
#include "db/log_capture.hpp"
#include "db/pool.hpp"
#include "fakes/phone.hpp"
#include "fakes/relay_server.hpp"
#include "mobile/producer.hpp"
#include "runtime/runtime.hpp"
#include "support/db.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <regex>

namespace quorel::mobile {
namespace {

using namespace std::chrono_literals;
using Journal = fakes::FakeRelay::Journal;

Bytes32 producer_secret() {
  Bytes32 b{};
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(0x21 + i);
  return b;
}

fakes::FakeRelay::Options phone_relay() {
  fakes::FakeRelay::Options o;
  o.phones = true;
  return o;
}

// The attempts the producer asked a delay for, in order.
struct BackoffLog {
  std::mutex mu;
  std::vector<std::uint32_t> attempts;
  std::vector<std::uint32_t> get() {
    std::lock_guard lk(mu);
    return attempts;
  }
};

class MobileProducer : public ::testing::Test {
 protected:
  void SetUp() override {
    pool_ = test::open_migrated_pool(dir_ / "q.db");
    const accounts::MobileUserInput in{.display_name = "Telefon", .username = "telefon", .password = "parola-1",
                                      .role = "viewer", .scoped_educator_uuid = {}, .can_start_early = false,
                                      .flow_scope = "all", .name_display = "plain"};
    ASSERT_TRUE(accounts::create_mobile_user(*pool_, in));
    auto ctx = std::make_shared<MobileServiceContext>();
    ctx->pool = pool_;
    ctx->login_limiter = std::make_shared<accounts::LoginRateLimiter>(5, std::chrono::seconds(900));
    args_.service = ctx;
    args_.desktop_secret = producer_secret();
    args_.events = runtime::BroadcastSender<core::AppEvent>(64);
    args_.link = {"oda+1/x", "jwt.1_t=", relay_.url() + "//", "", "100001"};
    timings_.backoff = [log = backoff_](std::uint32_t attempt) {
      std::lock_guard lk(log->mu);
      log->attempts.push_back(attempt);
      return std::chrono::milliseconds(50);
    };
  }
  void TearDown() override {
    if (stop_) {
      stop_->signal();
      // The task lets go of its stop signal when it has ended.
      EXPECT_TRUE(test::eventually([&] { return stop_->receiver_count() == 0; }));
    }
    rt_.shutdown();
  }

  void start() { stop_ = spawn_mobile_producer(rt_.executor(), args_, timings_); }
  bool wait(const std::function<bool(const Journal&)>& pred) const { return relay_.wait(pred, 10s); }

  test::TempDir dir_;
  test::ScopedPasswordRounds rounds_;
  std::shared_ptr<db::Pool> pool_;
  fakes::FakeRelay relay_{phone_relay()};
  runtime::Runtime rt_{2};
  MobileProducerArgs args_;
  MobileProducerTimings timings_;
  std::shared_ptr<BackoffLog> backoff_ = std::make_shared<BackoffLog>();
  std::shared_ptr<runtime::StopSignal> stop_;
};

TEST_F(MobileProducer, APhoneThroughTheRelaySignsInAndReadsItsDay) {
  test::LogCapture logs;
  start();
  ASSERT_TRUE(wait([](const Journal& j) { return j.producers_open == 1; }));
  // One "/" before "ws", both values percent-encoded ("." and "_" kept).
  EXPECT_EQ(relay_.journal().producer_queries.at(0), "code=oda%2B1%2Fx&role=producer&token=jwt.1_t%3D");

  auto phone = fakes::FakePhone::connect(relay_.url() + "/ws?code=oda%2B1%2Fx&role=consumer",
                                         x25519_public_key(producer_secret()));
  ASSERT_TRUE(phone) << phone.error();
  ASSERT_TRUE((*phone)->handshake()) << "no ready through the relay";
  // The session answered under the peer id the relay gave the phone.
  EXPECT_TRUE(std::regex_match((*phone)->peer_id(),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << (*phone)->peer_id();
  auto signed_in = (*phone)->call({{"id", 1}, {"op", "login"}, {"params", {{"username", "telefon"}, {"password", "parola-1"}}}});
  ASSERT_TRUE(signed_in) << signed_in.error().reason;
  ASSERT_EQ((*signed_in)["ok"], true) << signed_in->dump();
  const auto token = (*signed_in)["result"]["token"].get<std::string>();
  auto day = (*phone)->call(
      {{"id", 2}, {"op", "flow.day"}, {"params", {{"date", "2024-05-06"}}}, {"authorization", "Bearer " + token}});
  ASSERT_TRUE(day) << day.error().reason;
  EXPECT_EQ((*day)["ok"], true) << day->dump();
  EXPECT_EQ((*day)["id"], 2);

  // The token reaches no log line; the address is logged with it redacted and the access code
  // cut to its first two characters.
  EXPECT_GE(logs.count("mobile producer connecting ws://127.0.0.1:"), 1u);
  EXPECT_GE(logs.count("token=<redacted>"), 1u);
  EXPECT_GE(logs.count("code=od…&role=producer"), 1u);
  EXPECT_EQ(logs.count("jwt.1_t"), 0u);
  EXPECT_EQ(logs.count("oda%2B1"), 0u);

  // Stop while online: the session ends by shutdown and the link is closed with a goodbye.
  stop_->signal();
  ASSERT_TRUE(wait([](const Journal& j) { return j.producers_open == 0; }));
  EXPECT_EQ(relay_.journal().producer_closes, 1u);
  ASSERT_TRUE(test::eventually([&] { return logs.count("mobile producer task stopped") == 1; }));
  EXPECT_EQ(logs.count("mobile producer session ended by shutdown"), 1u);
  EXPECT_EQ(relay_.journal().producer_queries.size(), 1u) << "no reconnection after a stop";
}

TEST_F(MobileProducer, SilenceAndClosesReconnectAndTheBackoffStartsAgain) {
  test::LogCapture logs;
  timings_.read_idle = 400ms;
  timings_.keepalive = 100ms;
  // A relay that answers pings keeps a quiet link open past the idle limit.
  start();
  ASSERT_TRUE(wait([](const Journal& j) { return j.producer_pings >= 8; }));
  EXPECT_EQ(relay_.journal().producer_queries.size(), 1u);
  EXPECT_EQ(logs.count("read-idle exceeded"), 0u);

  // A close with a code is logged with it; the producer comes back, its delay series from 0.
  relay_.close_producer(1000, "bye");
  ASSERT_TRUE(wait([](const Journal& j) { return j.producer_queries.size() == 2 && j.producers_open == 1; }));
  EXPECT_EQ(logs.count("mobile producer ws close"), 1u);
  EXPECT_EQ(logs.count("code=1000"), 1u);
  EXPECT_EQ(logs.count("mobile producer session ended: read stream ended"), 1u);

  // A relay that reads nothing answers no ping: the reader gives up after the idle limit.
  relay_.silence_new_producers(true);
  relay_.close_producer(4001, "moved");
  ASSERT_TRUE(wait([](const Journal& j) { return j.producer_queries.size() >= 4; }));
  EXPECT_GE(logs.count("mobile producer read-idle exceeded; reconnecting"), 1u);
  // Every connection succeeded: each delay was the first of a series.
  for (auto a : backoff_->get()) EXPECT_EQ(a, 0u);
  EXPECT_GE(backoff_->get().size(), 3u);
}

TEST_F(MobileProducer, FailedAttemptsCountUpAndAStopEndsTheWait) {
  test::LogCapture logs;
  args_.link.relay_url = "ws://127.0.0.1:1";  // nobody listens
  timings_.backoff = [log = backoff_](std::uint32_t attempt) {
    std::lock_guard lk(log->mu);
    log->attempts.push_back(attempt);
    return attempt < 3 ? std::chrono::milliseconds(20) : std::chrono::milliseconds(600000);
  };
  start();
  ASSERT_TRUE(test::eventually([&] { return backoff_->get().size() == 4; }));
  EXPECT_EQ(backoff_->get(), (std::vector<std::uint32_t>{0, 1, 2, 3}));
  EXPECT_EQ(logs.count("mobile producer connect fail: "), 4u);
  // Stopped in the middle of a ten-minute wait.
  stop_->signal();
  ASSERT_TRUE(test::eventually([&] { return logs.count("mobile producer task stopped") == 1; }, 3s));
}

TEST_F(MobileProducer, AddressesItWillNotUse) {
  test::LogCapture logs;
  struct Case {
    std::string relay;
    std::string warning;
  };
  for (const auto& c : {Case{"", "mobile producer relay_url empty; not connecting"},
                        Case{"ws://relay.example.invalid", "mobile producer relay_url refused"}}) {
    SCOPED_TRACE(c.relay);
    args_.link.relay_url = c.relay;
    test::run_async(run_mobile_producer(runtime::StopSignal().subscribe(), args_, timings_), 5s);
    EXPECT_EQ(logs.count(c.warning), 1u);
  }
  EXPECT_EQ(logs.count("mobile producer task stopped"), 0u);
  EXPECT_EQ(logs.count("mobile producer connecting"), 0u);
}

}  // namespace
}  // namespace quorel::mobile
