// The LAN viewer socket and the local producer behind it, over real WebSockets on 127.0.0.1: the
// refusals after the upgrade, the handshake, first snapshots, pings, broadcasts and the status
// the registry shows. Viewers open the payloads with their own PBKDF2 and AES-GCM.
#include "commands/screens.hpp"
#include "fakes/loopback_clients.hpp"
#include "fakes/screen_viewer.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "http/ws_client.hpp"
#include "lan_server/routes.hpp"
#include "lan_server/ws_handler.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "screens/fixture.hpp"
#include "screens/local_producer.hpp"
#include "screens/records.hpp"
#include "screens/registry.hpp"
#include "screens/repo.hpp"
#include "support/test_support.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace quorel::lan_server {
namespace {

using namespace std::chrono_literals;

boost::asio::awaitable<void> vs_serve(http::Listener listener, std::shared_ptr<const http::Router> router) {
  auto serving = listener.serve(std::move(router));
  co_await std::move(serving);
}

class ViewerSocket : public test::ScreenDb {
 protected:
  void SetUp() override {
    ScreenDb::SetUp();
    screens::ProducerStarters starters;
    starters.local = [this](screens::ProducerArgs a) {
      return screens::start_local_producer(rt_.executor(), std::move(a), timings_);
    };
    registry_ = std::make_shared<screens::ScreenRegistry>(pool_, "kurum", std::nullopt, test::kScreenMasterKey,
                                                          std::move(starters));
    auto state = std::make_shared<LanServerState>();
    state->data_dir = dir_.path();
    state->pool = pool_;
    state->registry = registry_;
    auto bound = http::Listener::bind(rt_.executor(), 0, "127.0.0.1");
    ASSERT_TRUE(bound) << bound.error();
    listener_ = *bound;
    runtime::spawn(rt_.executor(), vs_serve(*listener_, build_local_router(state)));
  }
  void TearDown() override {
    std::vector<std::int64_t> ids;
    for (auto& [id, rt] : registry_->runtimes) ids.push_back(id);
    for (auto id : ids) run(screens::stop_screen_producer(registry_, id));
    if (listener_) listener_->close();
    rt_.shutdown();
  }

  template <class T>
  T run(boost::asio::awaitable<T> op) {
    return boost::asio::co_spawn(rt_.executor(), std::move(op), boost::asio::use_future).get();
  }
  void start(std::int64_t id) {
    auto row = screens::get_screen_row(pool(), id);
    ASSERT_TRUE(row) << row.error().to_string();
    run(screens::start_screen_producer(registry_, *row));
  }
  std::string url(const std::string& query) {
    return "ws://127.0.0.1:" + std::to_string(listener_->port()) + "/ws?" + query;
  }
  std::unique_ptr<fakes::FakeViewer> viewer(const std::string& code) {
    auto v = fakes::FakeViewer::connect(url("code=" + code + "&role=consumer"), "pw");
    if (!v) ADD_FAILURE() << v.error();
    return v ? std::move(*v) : nullptr;
  }
  // The next message of type t, skipping others (pings between snapshots), within a scaled deadline:
  // both ends derive their keys with 200,000 PBKDF2 rounds first.
  fakes::ViewerMessage next_of(fakes::FakeViewer& v, const std::string& t, std::chrono::milliseconds limit = 20s) {
    const auto until = std::chrono::steady_clock::now() + test::scaled(limit);
    while (std::chrono::steady_clock::now() < until) {
      auto m = v.next(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()));
      if (!m) {
        ADD_FAILURE() << "waiting for " << t << ": " << m.error().reason;
        return {};
      }
      if (m->t == t) return *m;
    }
    ADD_FAILURE() << "no " << t;
    return {};
  }
  std::optional<screens::ScreenRuntimeStatus> status_of(std::int64_t id) {
    for (auto& s : screens::registry_runtime_list(*registry_)) {
      if (s.id == id) return s;
    }
    return std::nullopt;
  }
  bool wait_status(std::int64_t id, bool online, std::uint32_t peers) {
    return test::eventually([&] {
      auto s = status_of(id);
      return s && s->online == online && s->connected_peers == peers;
    });
  }

  screens::LocalProducerTimings timings_{60s, 150ms, 400ms, 10s, 8 * 1024 * 1024};
  runtime::Runtime rt_{2};
  std::shared_ptr<screens::ScreenRegistry> registry_;
  std::optional<http::Listener> listener_;
};

TEST(ViewerSocketQuery, NamesTheMissingOrRepeatedMember) {
  struct Case {
    std::string query;
    std::string error;  // empty: accepted
  } cases[] = {
      {"code=ABCDEFGH&role=consumer", ""},
      {"role=consumer&code=AB%43D+x", ""},
      {"code=ABCDEFGH", "missing field `role`"},
      {"role=consumer", "missing field `code`"},
      {"code=A&code=B&role=consumer", "duplicate field `code`"},
      {"code=A&role=x&role=y", "duplicate field `role`"},
  };
  for (const auto& c : cases) {
    auto q = parse_lan_socket_query(c.query);
    if (c.error.empty()) {
      EXPECT_TRUE(q) << c.query;
    } else {
      ASSERT_FALSE(q) << c.query;
      EXPECT_EQ(q.error(), c.error) << c.query;
    }
  }
  auto decoded = parse_lan_socket_query("role=consumer&code=AB%43D+x");
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->code, "ABCD x");
}

TEST_F(ViewerSocket, RefusalsComeAsCloseFramesAfterTheUpgradeInTheirOrder) {
  raw_screen("LOCALAAA");
  raw_screen("DISABLED", "live_feed", "local", 0);
  raw_screen("DISSERVE", "live_feed", "server", 0);
  raw_screen("SERVERAA", "live_feed", "server", 1);
  struct Case {
    std::string query;
    std::optional<std::uint16_t> code;
    std::string reason;
  } cases[] = {
      {"code=LOCALAAA&role=Consumer", 4000, "bad_role"},
      {"code=localaaa&role=consumer", 4004, "unknown_code"},
      {"code=DISABLED&role=consumer", 4004, "disabled"},
      {"code=DISSERVE&role=consumer", 4004, "disabled"},
      {"code=SERVERAA&role=consumer", 4004, "not_local_mode"},
      // Enabled and local, but no producer runs for it.
      {"code=LOCALAAA&role=consumer", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto v = fakes::FakeViewer::connect(url(c.query), "pw");
    ASSERT_TRUE(v) << c.query << ": " << v.error();
    auto m = (*v)->next(10s);
    ASSERT_FALSE(m) << c.query << " got " << m->json.dump();
    EXPECT_TRUE(m.error().closed) << c.query << ": " << m.error().reason;
    EXPECT_EQ(m.error().code, c.code) << c.query;
    if (c.code) {
      EXPECT_EQ(m.error().reason, c.reason) << c.query;
    }
  }
}

// An address that keeps naming unknown codes is refused every code, the right one too, with the
// error the screen shows and a close it does not retry; another address is not slowed.
TEST_F(ViewerSocket, AnAddressNamingUnknownCodesIsRefusedAndNoOtherIs) {
  auto id = raw_screen("LOCALAAA");
  start(id);
  ASSERT_TRUE(wait_status(id, true, 0));
  auto closed_with = [&](const std::string& code) -> std::pair<std::optional<std::uint16_t>, std::string> {
    auto v = viewer(code);
    if (!v) return {std::nullopt, "no connection"};
    auto m = v->next(10s);
    if (m) return {std::nullopt, m->json.dump()};
    return {m.error().code, m.error().reason};
  };
  for (std::size_t i = 0; i < kCodeProbeLimit; ++i) {
    auto [code, reason] = closed_with("ZZZZZZZ" + std::string(1, "ABCDEFGHJK"[i]));
    ASSERT_EQ(code, 4004) << i << ": " << reason;
    ASSERT_EQ(reason, "unknown_code") << i;
  }
  for (std::string code : {"ZZZZZZZZ", "LOCALAAA"}) {
    auto v = viewer(code);
    ASSERT_TRUE(v);
    auto m = v->next(10s);
    ASSERT_TRUE(m) << code << ": " << m.error().reason;
    EXPECT_EQ(m->json, nlohmann::json::parse(R"({"t":"error","code":"rate_limit"})")) << code;
    auto end = v->next(10s);
    ASSERT_FALSE(end) << code;
    EXPECT_EQ(end.error().code, 4000) << code;
    EXPECT_EQ(end.error().reason, "rate_limit") << code;
  }

  // From a second address of the machine: the right code opens at once, a wrong one is only wrong.
  fakes::WsClient other;
  ASSERT_EQ(other.connect_from("127.0.0.2", listener_->port(), "/ws?code=LOCALAAA&role=consumer"), 101);
  auto hs = other.read(20s);
  ASSERT_TRUE(hs);
  EXPECT_EQ(nlohmann::json::parse(*hs)["t"], "handshake") << *hs;
  other.close();
  fakes::WsClient wrong;
  ASSERT_EQ(wrong.connect_from("127.0.0.2", listener_->port(), "/ws?code=ZZZZZZZZ&role=consumer"), 101);
  EXPECT_FALSE(wrong.read(10s));
  EXPECT_TRUE(wrong.ended());
}

TEST_F(ViewerSocket, BadQueryOrPlainGetIsRefusedBeforeTheUpgrade) {
  struct Case {
    std::string query;
    bool upgrade;
    std::string answer;
  } cases[] = {
      {"code=LOCALAAA", true, "Failed to deserialize query string: missing field `role`"},
      {"code=LOCALAAA&role=consumer", false, "Connection header did not include 'upgrade'"},
  };
  for (const auto& c : cases) {
    fakes::RawConnection conn(listener_->port());
    std::string req = "GET /ws?" + c.query + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (c.upgrade) {
      req += "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    } else {
      req += "Connection: close\r\n";
    }
    ASSERT_TRUE(conn.send(req + "\r\n"));
    const std::string raw = conn.read_until(c.answer, 10s);
    EXPECT_TRUE(raw.starts_with("HTTP/1.1 400")) << raw;
    EXPECT_TRUE(raw.ends_with(c.answer)) << raw;
  }
}

TEST_F(ViewerSocket, HandshakeFirstThenOneFirstSnapshotPerViewerAndSealedPings) {
  // The delayed first snapshot would come only after every wait of this test: a snapshot that
  // comes at all answers the "ready".
  timings_.first_snapshot_delay = 1h;
  auto id = raw_screen("LOCALAAA");
  start(id);
  ASSERT_TRUE(wait_status(id, true, 0));
  auto v = viewer("LOCALAAA");
  ASSERT_TRUE(v);
  auto hs = v->next(20s);
  ASSERT_TRUE(hs) << hs.error().reason;
  ASSERT_EQ(hs->t, "handshake");
  EXPECT_EQ(hs->json["iterations"], 200000);
  EXPECT_EQ(hs->json["salt"], "AAAAAAAAAAAAAAAAAAAAAA==");
  EXPECT_EQ(hs->json["peer_id"].get<std::string>().size(), 36u);
  EXPECT_EQ(hs->json["peer_id"].get<std::string>()[14], '4');
  EXPECT_TRUE(wait_status(id, true, 1));

  // A "ready" naming another peer still serves this viewer, at once (not after the delay).
  ASSERT_TRUE(v->send(R"({"t":"ready","peer_id":"someone-else"})"));
  auto snap = next_of(*v, "snapshot");
  EXPECT_EQ(snap.json["kind"], "live_feed");
  EXPECT_EQ(snap.json["peer_id"], v->peer_id());
  ASSERT_TRUE(snap.opened && snap.opened->is_object()) << snap.json.dump();
  EXPECT_FALSE(snap.json.contains("first_snapshot"));

  // Noise keeps the link up; a second "ready" sends nothing more: only pings follow until the
  // (long) snapshot period.
  ASSERT_TRUE(v->send("not json"));
  ASSERT_TRUE(v->send("[1,2]"));
  ASSERT_TRUE(v->send(R"({"t":"ready"})"));
  for (int i = 0; i < 5; ++i) {
    auto m = v->next(5s);
    ASSERT_TRUE(m) << m.error().reason;
    ASSERT_EQ(m->t, "ping") << m->json.dump();
    ASSERT_TRUE(m->opened && m->opened->contains("server_time")) << m->json.dump();
    EXPECT_EQ(m->json["peer_id"], v->peer_id());
  }
}

TEST_F(ViewerSocket, SilentViewerGetsItsFirstSnapshotAfterTheDelay) {
  auto id = raw_screen("LOCALAAA");
  start(id);
  // Taken before the connection: the producer starts the delay when it attaches the viewer.
  const auto connecting = std::chrono::steady_clock::now();
  auto v = viewer("LOCALAAA");
  ASSERT_TRUE(v);
  auto snap = next_of(*v, "snapshot");
  EXPECT_GE(std::chrono::steady_clock::now() - connecting, timings_.first_snapshot_delay);
  EXPECT_TRUE(snap.opened);
  // A "ready" after the delayed snapshot sends no second one: only pings follow.
  ASSERT_TRUE(v->send(R"({"t":"ready"})"));
  for (int i = 0; i < 5; ++i) {
    auto m = v->next(5s);
    ASSERT_TRUE(m) << m.error().reason;
    ASSERT_EQ(m->t, "ping") << m->json.dump();
  }
}

TEST_F(ViewerSocket, AtRealScaleTheFirstSnapshotWaitsOneAndAHalfSeconds) {
  timings_ = screens::LocalProducerTimings{};
  // No periodic snapshot within the test's wait: the one that comes is the delayed first one.
  timings_.snapshot_period = 1h;
  auto id = raw_screen("LOCALAAA");
  start(id);
  const auto connecting = std::chrono::steady_clock::now();
  auto v = viewer("LOCALAAA");
  ASSERT_TRUE(v);
  next_of(*v, "handshake");
  auto snap = next_of(*v, "snapshot");
  EXPECT_GE(std::chrono::steady_clock::now() - connecting, 1500ms);
  EXPECT_TRUE(snap.opened);
}

TEST_F(ViewerSocket, TriggerBroadcastsOneSealedSnapshotToEveryViewerAndLeaversAreCounted) {
  auto id = raw_screen("LOCALAAA");
  start(id);
  std::vector<std::unique_ptr<fakes::FakeViewer>> viewers;
  for (int i = 0; i < 3; ++i) {
    viewers.push_back(viewer("LOCALAAA"));
    ASSERT_TRUE(viewers.back());
    next_of(*viewers.back(), "handshake");
    next_of(*viewers.back(), "snapshot");  // the delayed first one
  }
  ASSERT_TRUE(wait_status(id, true, 3));

  screens::screen_registry_notify_all(*registry_);
  std::vector<nlohmann::json> payloads;
  for (auto& v : viewers) {
    auto s = next_of(*v, "snapshot");
    EXPECT_EQ(s.json["peer_id"], v->peer_id());
    payloads.push_back(s.json["payload"]);
  }
  // Built and sealed once for all.
  EXPECT_EQ(payloads[0], payloads[1]);
  EXPECT_EQ(payloads[1], payloads[2]);

  viewers.back()->drop();
  viewers.pop_back();
  EXPECT_TRUE(wait_status(id, true, 2));

  // Stopping ends the producer: offline, and the remaining viewers' sockets close.
  registry_->runtimes.at(id).shutdown->send(true);
  EXPECT_TRUE(wait_status(id, false, 0));
}

TEST_F(ViewerSocket, AViewerMessageOverTheLimitEndsThatViewerOnly) {
  auto id = raw_screen("LOCALAAA");
  start(id);
  auto big = viewer("LOCALAAA");
  auto small = viewer("LOCALAAA");
  ASSERT_TRUE(big && small);
  next_of(*big, "handshake");
  next_of(*small, "handshake");
  ASSERT_TRUE(wait_status(id, true, 2));
  big->send(std::string(screens::kViewerMessageLimit + 1, 'x'));
  // Refused with "message too big"; once the viewer answers the close, it is detached.
  // Pings and snapshots sent before the refusal still arrive first, as many as a loaded machine
  // lets pile up: read until the socket ends.
  std::optional<std::uint16_t> code;
  const auto until = std::chrono::steady_clock::now() + test::scaled(30s);
  while (!code && std::chrono::steady_clock::now() < until) {
    auto m = big->next(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()));
    if (!m) code = m.error().code.value_or(0);
  }
  EXPECT_EQ(code, 1009);
  EXPECT_TRUE(wait_status(id, true, 1));
  // The other viewer is still served.
  EXPECT_EQ(next_of(*small, "ping").json["peer_id"], small->peer_id());
}

TEST_F(ViewerSocket, AnUpdatedRecordIsServedAtOnceWithoutARestart) {
  auto id = raw_screen("LOCALAAA");
  start(id);
  auto v = viewer("LOCALAAA");
  ASSERT_TRUE(v);
  next_of(*v, "snapshot");
  exec("UPDATE screens SET kind='pending' WHERE id=?1", id);
  run(screens::screen_registry_apply_update(registry_, id));
  auto s = next_of(*v, "snapshot");
  EXPECT_EQ(s.json["kind"], "pending");
  EXPECT_TRUE(s.opened);
  EXPECT_TRUE(wait_status(id, true, 1));
}

// A change that takes a screen away from its viewers closes the attached ones at once, through
// the screen commands, with what the viewer socket would now answer them (a stale password: the
// code a viewer shows as a bad password). A viewer of another screen is not touched.
TEST_F(ViewerSocket, RevokedAccessClosesTheAttachedViewersAtOnce) {
  commands::ScreenDeps deps;
  deps.pool = pool_;
  deps.master_key = test::kScreenMasterKey;
  deps.registry = registry_;
  const commands::ScreenAudit audit = [](std::string_view, nlohmann::json) {};
  auto updated = [&](std::int64_t id, bool enabled, screens::ScreenMode mode) {
    auto in = input("raw", mode);
    in.password.clear();  // unchanged
    in.enabled = enabled;
    auto r = run(commands::run_update_screen(deps, {id, in}, audit));
    ASSERT_TRUE(r) << r.error();
  };
  struct Case {
    std::string code;
    std::function<void(std::int64_t)> change;
    std::uint16_t close_code;
    std::string reason;
    bool serves_again;  // the screen still has a producer, under the row's code
  } cases[] = {
      {"DISABLE1",
       [&](std::int64_t id) { ASSERT_TRUE(run(commands::run_set_screen_enabled(deps, {id, false}, audit))); }, 4004,
       "disabled", false},
      {"DISABLE2", [&](std::int64_t id) { updated(id, false, screens::ScreenMode::local); }, 4004, "disabled", false},
      {"DELETEDA", [&](std::int64_t id) { ASSERT_TRUE(run(commands::run_delete_screen(deps, {id}, audit))); }, 4004,
       "unknown_code", false},
      {"RECODEDA",
       [&](std::int64_t id) { ASSERT_TRUE(run(commands::run_regenerate_access_code(deps, {id}, audit))); }, 4004,
       "unknown_code", true},
      {"PASSWORD",
       [&](std::int64_t id) { ASSERT_TRUE(run(commands::run_set_screen_password(deps, {id, "yeni-parola"}, audit))); },
       4001, "bad_password", true},
      {"TORELAYA", [&](std::int64_t id) { updated(id, true, screens::ScreenMode::server); }, 4004, "not_local_mode",
       false},
  };
  auto other_id = raw_screen("OTHERAAA");
  start(other_id);
  auto other = viewer("OTHERAAA");
  ASSERT_TRUE(other);
  next_of(*other, "snapshot");

  for (const auto& c : cases) {
    auto id = raw_screen(c.code);
    start(id);
    auto v = viewer(c.code);
    ASSERT_TRUE(v) << c.code;
    next_of(*v, "snapshot");
    ASSERT_TRUE(wait_status(id, true, 1)) << c.code;

    c.change(id);
    // Pings and snapshots already on their way may come first; then the close frame, well before
    // the viewer would give up on its own.
    std::optional<fakes::ViewerEnd> end;
    for (int i = 0; i < 50 && !end; ++i) {
      auto m = v->next(5s);
      if (!m) end = m.error();
    }
    ASSERT_TRUE(end) << c.code;
    EXPECT_TRUE(end->closed) << c.code << ": " << end->reason;
    EXPECT_EQ(end->code, c.close_code) << c.code;
    EXPECT_EQ(end->reason, c.reason) << c.code;

    if (c.serves_again) {
      // The restarted producer serves the row as it is now, and its status is its own.
      auto row = screens::get_screen_row(pool(), id);
      ASSERT_TRUE(row) << row.error().to_string();
      auto fresh = fakes::FakeViewer::connect(url("code=" + row->access_code + "&role=consumer"), "yeni-parola");
      ASSERT_TRUE(fresh) << fresh.error();
      next_of(**fresh, "handshake");
      EXPECT_TRUE(wait_status(id, true, 1)) << c.code;
    }
  }
  // Still served: its pings keep coming.
  EXPECT_EQ(next_of(*other, "ping").json["peer_id"], other->peer_id());
  EXPECT_TRUE(wait_status(other_id, true, 1));
}

TEST_F(ViewerSocket, ADroppedShutdownSenderOrTriggerEndsTheProducer) {
  auto id = raw_screen("LOCALAAA");
  auto row = screens::get_screen_row(pool(), id);
  ASSERT_TRUE(row);
  for (bool drop_shutdown : {true, false}) {
    auto shutdown = std::make_unique<runtime::WatchSender<bool>>(false);
    auto trigger = std::make_unique<runtime::WatchSender<std::uint64_t>>(0);
    auto statuses = std::make_shared<screens::StatusMap>();
    statuses->set({});
    auto online = [&] {
      return statuses->read([&](const auto* m) { return m && m->contains(id) && m->at(id).online; });
    };
    screens::ProducerArgs a{pool_,  test::kScreenMasterKey, *row,        {},
                            shutdown->subscribe(), trigger->subscribe(), std::nullopt, statuses};
    auto task = screens::start_local_producer(rt_.executor(), std::move(a), timings_);
    ASSERT_TRUE(test::eventually(online)) << drop_shutdown;
    if (drop_shutdown) {
      shutdown.reset();
    } else {
      trigger.reset();
    }
    EXPECT_TRUE(test::eventually([&] { return task.is_finished(); })) << drop_shutdown;
    EXPECT_FALSE(online()) << drop_shutdown;
  }
}

TEST_F(ViewerSocket, AKeyThatCannotBeDerivedLeavesTheScreenOfflineWithTheReason) {
  auto id = raw_screen("LOCALAAA");
  exec("UPDATE screens SET kdf_salt=zeroblob(3) WHERE id=?1", id);
  start(id);
  test::eventually([&] {
    auto s = status_of(id);
    return s && s->last_error;
  });
  auto s = status_of(id);
  ASSERT_TRUE(s && s->last_error);
  EXPECT_FALSE(s->online);
  EXPECT_TRUE(s->last_error->starts_with("key derive: ")) << *s->last_error;
}

}  // namespace
}  // namespace quorel::lan_server
