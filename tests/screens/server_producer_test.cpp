// The server producer against a loopback relay (tests/fakes/relay_server) over real WebSockets:
// its start-up refusals, the relay session's peers, first snapshots, broadcasts and pings, how a
// session ends and what the connect loop makes of it. Viewers reach the producer through the
// relay and open the payloads with their own PBKDF2 and AES-GCM.
#include "db/log_capture.hpp"
#include "fakes/relay_server.hpp"
#include "fakes/screen_viewer.hpp"
#include "runtime/runtime.hpp"
#include "runtime/sync.hpp"
#include "runtime/task.hpp"
#include "screens/fixture.hpp"
#include "screens/repo.hpp"
#include "screens/server_producer.hpp"
#include "util/base64.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

namespace quorel::screens {
namespace {

using namespace std::chrono_literals;
using Journal = fakes::FakeRelay::Journal;

// A token whose payload is the given JSON, with no padding.
std::string sp_token(const std::string& payload) {
  auto b = util::base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
  while (!b.empty() && b.back() == '=') b.pop_back();
  for (auto& c : b) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return "eyJhbGciOiJub25lIn0." + b + ".sig";
}

TEST(RelayAddressing, RulesInOrderAndTheConnectUrl) {
  ScreenRecord r;
  r.producer_jwt = sp_token(R"({"aud":"wss://aud.example"})");
  struct Case {
    std::optional<std::string> screen_relay;
    std::string tenant_default;
    std::optional<std::string> jwt;
    std::optional<RelayAddress> want;
  } cases[] = {
      {"wss://own.example", "wss://tenant.example", r.producer_jwt, RelayAddress{"wss://own.example", "screens.relay_url"}},
      {"", "wss://tenant.example", r.producer_jwt, RelayAddress{"wss://tenant.example", "tenant_default"}},
      {std::nullopt, "", r.producer_jwt, RelayAddress{"wss://aud.example", "jwt.aud_fallback"}},
      {"", "", sp_token(R"({"aud":""})"), RelayAddress{"", "jwt.aud_fallback"}},
      {"", "", sp_token(R"({"aud":["wss://a"]})"), std::nullopt},
      {"", "", "no-dots", std::nullopt},
      {"", "", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    r.relay_url = c.screen_relay;
    r.producer_jwt = c.jwt;
    auto got = resolve_relay_url(r, c.tenant_default);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.screen_relay.value_or("-") << " " << c.tenant_default;
    if (got) {
      EXPECT_EQ(got->url, c.want->url);
      EXPECT_EQ(got->source, c.want->source);
    }
  }
  EXPECT_EQ(relay_connect_url("wss://r.example/relay///", "AB CD", "h.p+/=.s~"),
            "wss://r.example/relay/ws?code=AB%20CD&role=producer&token=h.p%2B%2F%3D.s~");
}

class ServerProducer : public test::ScreenDb {
 protected:
  void TearDown() override {
    stop();
    rt_.shutdown();
    test::ScreenDb::TearDown();
  }

  // A server screen with the password "pw"; the relay address is the screen's own.
  std::int64_t server_screen(const std::string& code, const std::optional<std::string>& relay,
                             const std::optional<std::string>& jwt = "hdr.p+y.sig") {
    auto id = raw_screen(code, "live_feed", "server");
    auto c = conn();
    auto r = c->execute("UPDATE screens SET relay_url = ?1, producer_jwt = ?2, kdf_iterations = 1000 WHERE id = ?3",
                        relay, jwt, id);
    if (!r) throw std::runtime_error(r.error());
    return id;
  }

  void start(std::int64_t id, std::string relay_default = "") {
    auto row = get_screen_row(pool(), id);
    ASSERT_TRUE(row) << row.error().to_string();
    ProducerArgs args{pool_, test::kScreenMasterKey, *row, std::move(relay_default), shutdown_->subscribe(),
                      trigger_.subscribe(), std::nullopt, statuses_};
    task_ = start_server_producer(rt_.executor(), std::move(args), timings_);
  }
  void stop() {
    if (!task_) return;
    shutdown_->send(true);
    test::eventually([&] { return task_.is_finished(); });
    task_.abort();
    task_ = {};
    shutdown_ = std::make_unique<runtime::WatchSender<bool>>(false);  // for the next start
  }
  bool finished_within(std::chrono::milliseconds limit) {
    return test::eventually([&] { return task_.is_finished(); }, limit);
  }

  std::optional<ScreenRuntimeStatus> status(std::int64_t id) {
    auto m = statuses_->get();
    if (!m) return std::nullopt;
    auto it = m->find(id);
    if (it == m->end()) return std::nullopt;
    return it->second;
  }
  // Waits until the screen's status satisfies `pred` (at most `limit`, scaled); the last status seen
  // for the message.
  testing::AssertionResult wait_status(std::int64_t id, const std::function<bool(const ScreenRuntimeStatus&)>& pred,
                                       std::chrono::milliseconds limit = 10s) {
    const auto until = std::chrono::steady_clock::now() + test::scaled(limit);
    std::optional<ScreenRuntimeStatus> s;
    while (std::chrono::steady_clock::now() < until) {
      s = status(id);
      if (s && pred(*s)) return testing::AssertionSuccess();
      std::this_thread::sleep_for(10ms);
    }
    if (!s) return testing::AssertionFailure() << "no status";
    return testing::AssertionFailure() << "online " << s->online << " peers " << s->connected_peers
                                       << " last_error " << s->last_error.value_or("-");
  }
  static auto online(std::uint32_t peers) {
    return [peers](const ScreenRuntimeStatus& s) { return s.online && s.connected_peers == peers; };
  }

  // The producer's texts that parse as JSON objects of type t.
  static std::vector<nlohmann::json> sent(const Journal& j, const std::string& t) {
    std::vector<nlohmann::json> out;
    for (const auto& text : j.producer_texts) {
      auto v = nlohmann::json::parse(text, nullptr, false);
      if (v.is_object() && v.value("t", "") == t) out.push_back(v);
    }
    return out;
  }
  bool wait_sent(fakes::FakeRelay& relay, const std::string& t, std::size_t n, std::chrono::milliseconds limit = 10s) {
    return relay.wait([&](const Journal& j) { return sent(j, t).size() >= n; }, limit);
  }

  ServerProducerTimings timings_ = [] {
    ServerProducerTimings t;
    t.snapshot_period = 60s;
    t.ping_period = 60s;
    t.first_snapshot_delay = 300ms;
    t.backoff = [](std::uint32_t) { return 100ms; };
    return t;
  }();
  runtime::Runtime rt_{2};
  std::shared_ptr<StatusMap> statuses_ = std::make_shared<StatusMap>();
  std::unique_ptr<runtime::WatchSender<bool>> shutdown_ = std::make_unique<runtime::WatchSender<bool>>(false);
  runtime::WatchSender<std::uint64_t> trigger_{0};
  runtime::TaskHandle task_;
};

TEST_F(ServerProducer, StartUpRefusalsEndTheTaskWithTheirReason) {
  fakes::FakeRelay relay;
  struct Case {
    std::string code;
    std::optional<std::string> relay;
    std::optional<std::string> jwt;
    std::string want;
  } cases[] = {
      {"NOJWTAAA", relay.url(), std::nullopt, "no JWT"},
      {"NORELAYA", "", "hdr.e30.sig", "no relay_url"},
      {"INSECURE", "ws://relay.example", "hdr.e30.sig", "insecure relay_url"},
      {"PLAINAUD", "", sp_token(R"({"aud":"http://127.0.0.1:1"})"), "insecure relay_url"},
  };
  for (const auto& c : cases) {
    auto id = server_screen(c.code, c.relay, c.jwt);
    start(id);
    ASSERT_TRUE(finished_within(5s)) << c.code;
    auto s = status(id);
    ASSERT_TRUE(s) << c.code;
    EXPECT_FALSE(s->online) << c.code;
    EXPECT_EQ(s->last_error, c.want) << c.code;
  }
  // A key that cannot be made is reported before the token is looked at.
  auto id = server_screen("BADNONCE", relay.url(), std::nullopt);
  ASSERT_TRUE(conn()->execute("UPDATE screens SET password_nonce = x'00' WHERE id = ?1", id));
  start(id);
  ASSERT_TRUE(finished_within(5s));
  EXPECT_EQ(status(id)->last_error, "key: pw nonce length");
  EXPECT_TRUE(relay.journal().producer_queries.empty());
}

TEST_F(ServerProducer, ViewerThroughTheRelayGetsHandshakeFirstSnapshotBroadcastsAndPings) {
  fakes::FakeRelay relay;
  timings_.snapshot_period = 700ms;
  timings_.ping_period = 300ms;
  test::LogCapture logs;
  auto id = server_screen("SERVERAA", relay.url() + "/");
  start(id);
  ASSERT_TRUE(wait_status(id, online(0)));
  ASSERT_TRUE(relay.wait([](const Journal& j) { return j.producer_queries.size() == 1; }, 5s));
  {
    auto j = relay.journal();
    ASSERT_EQ(j.producer_queries.size(), 1u);
    EXPECT_EQ(j.producer_queries[0], "code=SERVERAA&role=producer&token=hdr.p%2By.sig");
  }
  auto v = fakes::FakeViewer::connect(relay.url() + "/ws?code=SERVERAA&role=consumer", "pw");
  ASSERT_TRUE(v) << v.error();
  auto hs = (*v)->next(5s);
  ASSERT_TRUE(hs) << hs.error().reason;
  ASSERT_EQ(hs->t, "handshake");
  EXPECT_EQ(hs->json.dump(), R"({"iterations":1000,"peer_id":"p1","salt":"AAAAAAAAAAAAAAAAAAAAAA==","t":"handshake"})");
  ASSERT_TRUE(wait_status(id, online(1)));
  ASSERT_TRUE((*v)->send(R"({"t":"ready"})"));
  auto first = (*v)->next(5s);
  ASSERT_TRUE(first) << first.error().reason;
  ASSERT_EQ(first->t, "snapshot");
  EXPECT_EQ(first->json.value("peer_id", ""), "p1");
  ASSERT_TRUE(first->opened && first->opened->is_object());
  // Now broadcast-ready: sealed pings and broadcasts for every viewer, with no peer id.
  bool ping = false, broadcast = false;
  for (int i = 0; i < 20 && !(ping && broadcast); ++i) {
    auto m = (*v)->next(3s);
    ASSERT_TRUE(m) << m.error().reason;
    EXPECT_FALSE(m->json.contains("peer_id")) << m->json.dump();
    ASSERT_TRUE(m->opened) << m->json.dump();
    if (m->t == "ping") ping = m->opened->contains("server_time");
    if (m->t == "snapshot") broadcast = m->opened->is_object();
  }
  EXPECT_TRUE(ping && broadcast);
  // The delayed first snapshot found it already sent: one first snapshot in all.
  ASSERT_TRUE(test::eventually([&] { return logs.count("server_producer first snapshot skipped: already sent") == 1; }));
  std::size_t firsts = 0;
  for (auto& m : sent(relay.journal(), "snapshot")) firsts += m.contains("peer_id");
  EXPECT_EQ(firsts, 1u);
  EXPECT_EQ(sent(relay.journal(), "snapshot").front().items().begin().key(), "kind");

  (*v)->drop();
  EXPECT_TRUE(wait_status(id, online(0)));
  // The token never reaches the log; the access code only by its first two characters.
  EXPECT_GE(logs.count("token=<redacted>"), 1u);
  EXPECT_EQ(logs.count("p%2By"), 0u);
  std::size_t resolved = 0;
  for (const auto& line : logs.lines()) {
    if (line.find("server_producer resolved relay URL") == std::string::npos) continue;
    ++resolved;
    EXPECT_EQ(line.find("SERVERAA"), std::string::npos) << line;
    EXPECT_NE(line.find("SE"), std::string::npos) << line;
  }
  EXPECT_EQ(resolved, 1u);
}

TEST_F(ServerProducer, PeersAsTheRelayAnnouncesThem) {
  fakes::FakeRelay relay;
  timings_.ping_period = 150ms;
  timings_.snapshot_period = 400ms;
  test::LogCapture logs;
  auto id = server_screen("SERVERAB", relay.url());
  start(id);
  ASSERT_TRUE(wait_status(id, online(0)));
  // Joined twice: two handshakes and two counted peers; the first snapshot still goes out once,
  // on the timer, although "ready" never came.
  relay.to_producer(R"({"t":"peer_joined","peer_id":"x"})");
  relay.to_producer(R"({"t":"peer_joined","peer_id":"x"})");
  ASSERT_TRUE(wait_status(id, online(2)));
  ASSERT_TRUE(wait_sent(relay, "snapshot", 1));
  // Without a broadcast-ready peer no ping and no broadcast go out: both periods come round with
  // the peers there and skip.
  const auto pings_skipped = [&] { return logs.count("server_producer ping skipped: no broadcast-ready peer"); };
  const auto snapshots_skipped = [&] { return logs.count("server_producer snapshot skipped: no broadcast-ready peer"); };
  const auto pings_before = pings_skipped(), snapshots_before = snapshots_skipped();
  ASSERT_TRUE(test::eventually([&] { return pings_skipped() > pings_before && snapshots_skipped() > snapshots_before; }));
  auto j = relay.journal();
  EXPECT_EQ(sent(j, "handshake").size(), 2u);
  ASSERT_EQ(sent(j, "snapshot").size(), 1u);
  EXPECT_EQ(sent(j, "snapshot")[0]["peer_id"], "x");
  EXPECT_TRUE(sent(j, "ping").empty());
  EXPECT_GE(logs.count("server_producer ping skipped: no broadcast-ready peer"), 1u);

  // Malformed input and a "ready" without peer id change nothing; a "ready" for an unknown peer
  // is logged and sends nothing.
  relay.to_producer("not json");
  relay.to_producer(R"({"t":"ready"})");
  relay.to_producer(R"({"t":"ready","peer_id":"ghost"})");
  relay.to_producer(R"({"t":"ready","peer_id":"x"})");
  ASSERT_TRUE(wait_sent(relay, "ping", 1));
  ASSERT_TRUE(wait_sent(relay, "snapshot", 2));
  EXPECT_EQ(logs.count("server_producer ready for unknown peer"), 1u);
  for (auto& m : sent(relay.journal(), "snapshot")) EXPECT_NE(m.value("peer_id", ""), "ghost");

  // A leaving that nobody announced still lowers the count, never below zero.
  for (int i = 0; i < 3; ++i) relay.to_producer(R"({"t":"peer_left","peer_id":"nobody"})");
  EXPECT_TRUE(wait_status(id, online(0)));
}

TEST_F(ServerProducer, HowASessionEndsDecidesWhetherItReconnects) {
  fakes::FakeRelay relay;
  auto id = server_screen("SERVERAC", relay.url());
  start(id);
  ASSERT_TRUE(wait_status(id, online(0)));
  relay.to_producer(R"({"t":"peer_joined","peer_id":"v"})");
  ASSERT_TRUE(wait_status(id, online(1)));

  relay.close_producer(4000, "gone");
  ASSERT_TRUE(wait_status(id, [](auto& s) { return s.last_error == "websocket close 4000 gone"; }));
  // Reconnected, with the peers forgotten.
  ASSERT_TRUE(relay.wait([](const Journal& j) { return j.producer_queries.size() == 2 && j.producers_open == 1; }, 5s));
  ASSERT_TRUE(wait_status(id, [](auto& s) { return s.online && !s.last_error && s.connected_peers == 0; }));

  // A reason that repeats the link's access code and token over two lines keeps neither, on one line.
  relay.close_producer(4001, "code=SERVERAC token=hdr.p+y.sig\nINFO quorel: x");
  ASSERT_TRUE(wait_status(id, [](auto& s) {
    return s.last_error == "websocket close 4001 code=[redacted] token=[redacted]\\nINFO quorel: x";
  }));
  ASSERT_TRUE(relay.wait([](const Journal& j) { return j.producer_queries.size() == 3 && j.producers_open == 1; }, 5s));
  ASSERT_TRUE(wait_status(id, [](auto& s) { return s.online && !s.last_error; }));

  relay.close_producer(4000, "replaced");
  ASSERT_TRUE(finished_within(5s));
  auto s = status(id);
  EXPECT_FALSE(s->online);
  EXPECT_EQ(s->connected_peers, 0u);
  EXPECT_EQ(s->last_error, "replaced");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(relay.journal().producer_queries.size(), 3u);
}

TEST_F(ServerProducer, RelayGoneThenBackOnTheSamePort) {
  auto relay = std::make_unique<fakes::FakeRelay>();
  const auto port = relay->port();
  auto id = server_screen("SERVERAD", relay->url());
  start(id);
  ASSERT_TRUE(wait_status(id, online(0)));
  relay.reset();
  ASSERT_TRUE(wait_status(id, [](auto& s) { return !s.online && s.last_error; }));
  relay = std::make_unique<fakes::FakeRelay>(fakes::FakeRelay::Options{.port = port});
  EXPECT_TRUE(wait_status(id, [](auto& s) { return s.online && !s.last_error; }));
}

TEST_F(ServerProducer, SilentRelayEndsTheSessionAfterTheIdleLimit) {
  fakes::FakeRelay relay;
  relay.silence_new_producers(true);
  timings_.idle_check = 100ms;
  timings_.idle_limit = 600ms;
  timings_.keepalive = 150ms;  // pings the relay never answers are no traffic
  auto id = server_screen("SERVERAE", relay.url());
  start(id);
  ASSERT_TRUE(wait_status(id, [](auto& s) {
    return s.last_error && s.last_error->starts_with("read idle timeout after ") && s.last_error->ends_with("ms");
  }));
  const std::string e = status(id)->last_error.value_or("");
  // The limit is compared in nanoseconds and the time reported in whole milliseconds: at least the
  // limit's own figure.
  const auto ms = std::stoll(e.substr(std::string("read idle timeout after ").size()));
  EXPECT_GE(ms, 600);
}

TEST_F(ServerProducer, AnsweredKeepalivesKeepTheSessionAndTriggersBroadcast) {
  fakes::FakeRelay relay;
  timings_.idle_check = 100ms;
  timings_.idle_limit = 500ms;
  timings_.keepalive = 100ms;  // the relay's pongs are the only traffic
  auto id = server_screen("SERVERAF", relay.url());
  start(id);
  ASSERT_TRUE(wait_status(id, online(0)));
  relay.to_producer(R"({"t":"peer_joined","peer_id":"v"})");
  relay.to_producer(R"({"t":"ready","peer_id":"v"})");
  ASSERT_TRUE(wait_sent(relay, "snapshot", 1));
  // Keepalives answered for more than twice the idle limit keep the one session.
  const auto answered_from = std::chrono::steady_clock::now();
  EXPECT_TRUE(relay.wait([](const Journal& j) { return j.producer_pings >= 5; }, 10s));
  std::this_thread::sleep_until(answered_from + 1200ms);
  EXPECT_EQ(relay.journal().producer_queries.size(), 1u);
  EXPECT_TRUE(wait_status(id, online(1)));
  trigger_.send(1);
  EXPECT_TRUE(relay.wait([](const Journal& j) {
    for (auto& m : sent(j, "snapshot")) {
      if (!m.contains("peer_id")) return true;
    }
    return false;
  }, 5s));
}

TEST_F(ServerProducer, SecureRelayIsCheckedAgainstItsAuthority) {
  test::TempDir dir;
  fakes::FakeRelay relay(fakes::FakeRelay::Options{.tls = true, .folder = dir.path()});
  auto id = server_screen("SERVERAG", relay.url());
  start(id);
  // The system's trust store does not know the test authority.
  ASSERT_TRUE(wait_status(id, [](auto& s) { return s.last_error && s.last_error->starts_with("connect: "); }));
  stop();
  timings_.ca_file = relay.ca_file().string();
  start(id);
  EXPECT_TRUE(wait_status(id, online(0)));
}

TEST_F(ServerProducer, ShutdownDuringBackOffEndsWithoutAnotherAttempt) {
  fakes::FakeRelay relay(fakes::FakeRelay::Options{.never_upgrade = true});
  timings_.connect_limit = 300ms;
  timings_.backoff = [](std::uint32_t) { return 60000ms; };
  auto id = server_screen("SERVERAH", relay.url());
  start(id);
  ASSERT_TRUE(wait_status(id, [](auto& s) { return s.last_error == "connect timeout 300ms"; }));
  // A change that leaves it false starts the next attempt at once instead of after a minute.
  test::LogCapture logs;
  shutdown_->send(false);
  ASSERT_TRUE(wait_status(id, [&](auto&) { return logs.count("server_producer connect timeout after") >= 1; }));
  shutdown_->send(true);
  EXPECT_TRUE(finished_within(2s));
}

// Real scale: the client's 10 s opening limit, and the 1.5 s delayed first snapshot.
TEST_F(ServerProducer, RealScaleConnectLimitAndFirstSnapshotDelay) {
  fakes::FakeRelay silent(fakes::FakeRelay::Options{.never_upgrade = true});
  fakes::FakeRelay relay;
  timings_ = ServerProducerTimings{};
  timings_.backoff = [](std::uint32_t) { return 60000ms; };
  auto slow = server_screen("SERVERAI", silent.url());
  auto id = server_screen("SERVERAJ", relay.url());
  const auto t0 = std::chrono::steady_clock::now();
  start(slow);
  auto slow_task = task_;
  task_ = {};
  start(id);
  ASSERT_TRUE(wait_status(id, online(0)));
  const auto joined = std::chrono::steady_clock::now();
  relay.to_producer(R"({"t":"peer_joined","peer_id":"late"})");
  ASSERT_TRUE(wait_sent(relay, "snapshot", 1));
  // Both delays start after the time taken before them: never shorter than the program's figure.
  EXPECT_GE(std::chrono::steady_clock::now() - joined, 1500ms);
  ASSERT_TRUE(wait_status(slow, [](auto& s) { return s.last_error == "connect timeout 10s"; }, 30s));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 10s);
  slow_task.abort();
}

}  // namespace
}  // namespace quorel::screens
