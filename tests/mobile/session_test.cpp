// The phone link end to end over the session loop's queues: a test phone handshakes, signs in on
// a real database, calls operations with its token, subscribes and receives pushes.
#include "accounts/users.hpp"
#include "db/pool.hpp"
#include "fakes/http_server.hpp"
#include "mobile/dispatch.hpp"
#include "mobile/session.hpp"
#include "runtime/runtime.hpp"
#include "support/db.hpp"
#include "support/test_support.hpp"
#include "wire/text.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>
#include <openssl/evp.h>

namespace quorel::mobile {
namespace {

namespace asio = boost::asio;

Bytes32 session_bytes(std::uint8_t first) {
  Bytes32 b{};
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(first + i);
  return b;
}

const Bytes32 kDesktopSecret = session_bytes(1);

// A phone's first frame: its peer id and its ephemeral public key.
std::string handshake_frame(const std::string& peer_id, const Bytes32& public_key) {
  return nlohmann::json{{"kind", "handshake"},
                        {"peer_id", peer_id},
                        {"payload", {{"client_eph_pub", wire::hex_encode(public_key.data(), public_key.size())}}}}
      .dump();
}

// The phone's side, written from the exchange's description rather than from the desktop's code
// paths it exercises: its own X25519 key, HKDF and sealing.
struct TestPhone {
  std::string peer_id;
  Bytes32 secret;
  Bytes32 key{};
  runtime::Sender<std::string>& to_desktop;
  runtime::Receiver<std::string>& from_desktop;

  asio::awaitable<std::optional<nlohmann::json>> next_frame(std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    asio::steady_timer t(co_await asio::this_coro::executor);
    auto deadline = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto text = from_desktop.try_recv()) co_return nlohmann::json::parse(*text);
      t.expires_after(std::chrono::milliseconds(5));
      co_await t.async_wait(asio::use_awaitable);
    }
    co_return std::nullopt;
  }

  asio::awaitable<bool> handshake() {
    auto pub = x25519_public_key(secret);
    to_desktop.send(handshake_frame(peer_id, pub));
    auto ready = co_await next_frame();
    if (!ready || *ready != nlohmann::json{{"kind", "ready"}, {"peer_id", peer_id}}) co_return false;
    auto shared = x25519_shared(secret, x25519_public_key(kDesktopSecret));
    key = hkdf_sha256_32(*shared, {reinterpret_cast<const std::uint8_t*>(peer_id.data()), peer_id.size()},
                         "quorel-mobile-v1");
    co_return true;
  }

  void send_sealed(const nlohmann::json& request) {
    to_desktop.send(seal_mobile_frame(key, "rpc_req", peer_id, request).text);
  }

  asio::awaitable<std::optional<nlohmann::json>> call(nlohmann::json request) {
    send_sealed(request);
    auto frame = co_await next_frame();
    if (!frame || (*frame)["kind"] != "rpc_resp" || (*frame)["peer_id"] != peer_id) co_return std::nullopt;
    co_return open_mobile_payload(key, (*frame)["payload"]);
  }

  // The payload of the next frame the desktop pushes, which must come, be addressed to this phone
  // and open with its key; none (the test failed) where it does not.
  asio::awaitable<std::optional<nlohmann::json>> next_push() {
    auto frame = co_await next_frame();
    EXPECT_TRUE(frame);
    if (!frame) co_return std::nullopt;
    EXPECT_EQ((*frame)["peer_id"], peer_id);
    auto value = open_mobile_payload(key, (*frame)["payload"]);
    EXPECT_TRUE(value);
    co_return value;
  }
};

class MobileSession : public ::testing::Test {
 protected:
  void SetUp() override {
    pool_ = test::open_migrated_pool(dir_ / "q.db");
    const accounts::MobileUserInput in{.display_name = "Telefon Kullanıcısı", .username = "telefon", .password = "parola-1",
                                      .role = "viewer", .scoped_educator_uuid = {}, .can_start_early = true,
                                      .flow_scope = "all", .name_display = "plain"};
    auto id = accounts::create_mobile_user(*pool_, in);
    ASSERT_TRUE(id) << accounts::local_user_error_text(id.error());
    mobile_id_ = *id;
    auto desk = accounts::create_desktop_user(*pool_, "Masaüstü", "parola-2");
    ASSERT_TRUE(desk);
    ctx_ = std::make_shared<MobileServiceContext>();
    ctx_->pool = pool_;
    ctx_->login_limiter = std::make_shared<accounts::LoginRateLimiter>(5, std::chrono::seconds(900));
  }

  // Runs the session loop beside `body`, then stops it; answers whether the loop ended.
  bool with_session(std::function<asio::awaitable<void>(TestPhone&, TestPhone&, runtime::BroadcastSender<core::AppEvent>&)> body) {
    bool ended = false;
    test::run_async([&]() -> asio::awaitable<void> {
      auto [in_tx, in_rx] = runtime::unbounded_channel<std::string>();
      auto [out_tx, out_rx] = runtime::unbounded_channel<std::string>();
      runtime::StopSignal stop;
      runtime::BroadcastSender<core::AppEvent> events(256);
      auto ex = co_await asio::this_coro::executor;
      asio::co_spawn(ex,
                     run_mobile_session(stop.subscribe(), events.subscribe(), std::move(in_rx), std::move(out_tx),
                                        kDesktopSecret, ctx_),
                     [&](std::exception_ptr e) {
                       if (e) ADD_FAILURE() << "session loop threw";
                       ended = true;
                     });
      TestPhone a{"peer-a", session_bytes(0x40), {}, in_tx, out_rx};
      TestPhone b{"peer-b", session_bytes(0x70), {}, in_tx, out_rx};
      co_await body(a, b, events);
      stop.signal();
      asio::steady_timer t(ex);
      for (int i = 0; i < 400 && !ended; ++i) {
        t.expires_after(std::chrono::milliseconds(5));
        co_await t.async_wait(asio::use_awaitable);
      }
    }(), std::chrono::seconds(60));
    return ended;
  }

  std::int64_t session_rows(std::string_view agent) {
    auto c = pool_->acquire();
    return (*c)->query_value<std::int64_t>("SELECT COUNT(*) FROM web_sessions WHERE user_agent = ?1", agent)
        .value()
        .value();
  }

  test::TempDir dir_;
  test::ScopedPasswordRounds rounds_;
  std::shared_ptr<db::Pool> pool_;
  std::int64_t mobile_id_ = 0;
  std::shared_ptr<MobileServiceContext> ctx_;
};

nlohmann::json login(std::string_view user, std::string_view password, nlohmann::json id = 1) {
  return {{"id", id}, {"op", "login"}, {"params", {{"username", user}, {"password", password}}}};
}

TEST_F(MobileSession, SignInTokenAndRefusals) {
  std::string token;
  // Built outside the coroutine: GCC 12 mishandles braced lists of literals inside one.
  const std::vector<std::pair<std::string, nlohmann::json>> refused = {
      {"wrong password", login("telefon", "yanlış")},
      {"unknown user", login("kimse", "parola-1")},
      // A desktop account with its right password is no phone account.
      {"desktop account", login("masaüstü", "parola-2")},
  };
  const nlohmann::json bad_credentials = {{"err", "bad_credentials"}, {"id", 1}, {"ok", false}};
  const nlohmann::json unknown_op = {{"err", "unknown_op: no.such"}, {"id", nullptr}, {"ok", false}};
  const nlohmann::json empty_unknown = {{"err", "unknown_op: "}, {"id", {{"x", 1}}}, {"ok", false}};
  struct AuthCase {
    std::string name;
    std::optional<std::string> header;
    bool with_token;
  };
  const std::vector<AuthCase> unauthorized = {
      {"no header", std::nullopt, false},
      {"scheme only", "Bearer    ", false},
      {"lower-case scheme", "bearer ", true},
      {"unknown token", "Bearer " + std::string(64, 'a'), false},
  };
  bool ended = with_session([&](TestPhone& a, TestPhone&, runtime::BroadcastSender<core::AppEvent>&) -> asio::awaitable<void> {
    EXPECT_TRUE(co_await a.handshake());
    auto ok = co_await a.call(login("Telefon", "parola-1", "req-1"));
    EXPECT_TRUE(ok);
    if (!ok) co_return;
    EXPECT_EQ((*ok)["id"], "req-1");
    EXPECT_EQ((*ok)["ok"], true);
    EXPECT_EQ((*ok)["result"]["display_name"], "Telefon Kullanıcısı");
    EXPECT_EQ((*ok)["result"]["can_start_early"], true);
    token = (*ok)["result"]["token"].get<std::string>();
    EXPECT_EQ(token.size(), 64u);

    for (const auto& c : refused) {
      auto r = co_await a.call(c.second);
      EXPECT_TRUE(r) << c.first;
      if (r) {
        EXPECT_EQ(*r, bad_credentials) << c.first;
      }
    }

    // The token opens the other operations; the id is echoed as sent, null when absent.
    nlohmann::json no_such = {{"op", "no.such"}, {"authorization", "Bearer " + token}};
    auto unknown = co_await a.call(no_such);
    EXPECT_TRUE(unknown);
    if (unknown) {
      EXPECT_EQ(*unknown, unknown_op);
    }
    nlohmann::json no_op = {{"id", {{"x", 1}}}, {"authorization", "Bearer  " + token + " "}};
    auto empty_op = co_await a.call(no_op);
    EXPECT_TRUE(empty_op);
    if (empty_op) {
      EXPECT_EQ(*empty_op, empty_unknown);
    }

    for (const auto& c : unauthorized) {
      nlohmann::json req = {{"id", 2}, {"op", "educators.list"}};
      if (c.header) req["authorization"] = *c.header + (c.with_token ? token : std::string());
      auto r = co_await a.call(req);
      EXPECT_TRUE(r) << c.name;
      if (r) {
        EXPECT_EQ((*r)["err"], "unauthorized") << c.name;
      }
    }
  });
  EXPECT_TRUE(ended);
  EXPECT_EQ(session_rows("mobile"), 1);
  // The session lasts 30 days.
  auto c = pool_->acquire();
  auto days = (*c)->query_value<double>(
      "SELECT julianday(expires_at) - julianday('now') FROM web_sessions WHERE user_agent = 'mobile'");
  ASSERT_TRUE(days && *days);
  EXPECT_NEAR(**days, 30.0, 0.01);
}

// A refused name costs the hashing of a wrong password, so the answer's time does not tell which
// names have a phone account.
TEST_F(MobileSession, RefusedNamesCostTheWorkOfAWrongPassword) {
  auto spent = [&](std::string_view user, std::string_view password) {
    const auto before = accounts::pbkdf2_rounds_run();
    EXPECT_FALSE(mobile_login(*ctx_, user, password)) << user;
    return accounts::pbkdf2_rounds_run() - before;
  };
  const auto wrong = spent("telefon", "yanlış");
  EXPECT_EQ(wrong, test::kCheapPasswordRounds);
  EXPECT_EQ(spent("kimse", "parola-1"), wrong);     // no account
  EXPECT_EQ(spent("masaüstü", "parola-2"), wrong);  // a desktop account
}

TEST_F(MobileSession, BrowserSessionsDoNotOpenThePhoneApi) {
  // A live browser session of the mobile user, and a "mobile" session of a desktop account.
  const std::string browser_token(64, 'b');
  const std::string desk_token(64, 'd');
  {
    auto c = pool_->acquire();
    auto desk = accounts::find_user_by_username(*pool_, "masaüstü");
    ASSERT_TRUE(desk && *desk);
    ASSERT_TRUE((*c)->execute("INSERT INTO web_sessions (token_hash, user_id, user_agent, expires_at) "
                              "VALUES (?1, ?2, 'Mozilla', datetime('now', '+1 day'))",
                              token_hash_hex(browser_token), mobile_id_));
    ASSERT_TRUE((*c)->execute("INSERT INTO web_sessions (token_hash, user_id, user_agent, expires_at) "
                              "VALUES (?1, ?2, 'mobile', datetime('now', '+1 day'))",
                              token_hash_hex(desk_token), (*desk)->id));
  }
  const std::vector<nlohmann::json> requests = {
      {{"id", 3}, {"op", "flow.day"}, {"authorization", "Bearer " + browser_token}},
      {{"id", 3}, {"op", "flow.day"}, {"authorization", "Bearer " + desk_token}},
  };
  with_session([&](TestPhone& a, TestPhone&, runtime::BroadcastSender<core::AppEvent>&) -> asio::awaitable<void> {
    EXPECT_TRUE(co_await a.handshake());
    for (const auto& req : requests) {
      auto r = co_await a.call(req);
      EXPECT_TRUE(r);
      if (r) {
        EXPECT_EQ((*r)["err"], "unauthorized");
      }
    }
  });
}

TEST_F(MobileSession, SignInIsRateLimitedPerName) {
  with_session([&](TestPhone& a, TestPhone&, runtime::BroadcastSender<core::AppEvent>&) -> asio::awaitable<void> {
    EXPECT_TRUE(co_await a.handshake());
    for (int i = 0; i < 5; ++i) {
      auto r = co_await a.call(login("telefon", "yanlış"));
      EXPECT_TRUE(r && (*r)["err"] == "bad_credentials");
    }
    // The right password no longer gets through for this name, written differently or not.
    auto limited = co_await a.call(login(" TELEFON", "parola-1"));
    EXPECT_TRUE(limited);
    if (limited) {
      EXPECT_EQ((*limited)["err"], "bad_credentials");
    }
  });
  EXPECT_EQ(session_rows("mobile"), 0);
}

TEST_F(MobileSession, FramesThatAreNotRequestsGetNoAnswer) {
  with_session([&](TestPhone& a, TestPhone& b, runtime::BroadcastSender<core::AppEvent>&) -> asio::awaitable<void> {
    // Requests before a handshake, from another peer's key, or of unknown kinds.
    b.key = session_bytes(0x33);
    b.send_sealed(login("telefon", "parola-1"));
    a.to_desktop.send("not json");
    a.to_desktop.send(R"({"kind":"sub"})");
    a.to_desktop.send(R"({"kind":"Handshake","peer_id":"peer-a","payload":{}})");
    a.to_desktop.send(R"({"kind":"handshake","peer_id":"peer-a"})");
    EXPECT_FALSE(co_await a.next_frame(std::chrono::milliseconds(300)));
    EXPECT_TRUE(co_await a.handshake());
    EXPECT_TRUE(co_await b.handshake());
    // a's frame under b's peer id does not open with b's key.
    a.to_desktop.send(seal_mobile_frame(a.key, "rpc_req", "peer-b", login("telefon", "parola-1")).text);
    EXPECT_FALSE(co_await a.next_frame(std::chrono::milliseconds(300)));
  });
  EXPECT_EQ(session_rows("mobile"), 0);
}

TEST_F(MobileSession, NotificationsReachSubscribedSignedInPhonesUntilRevoked) {
  std::string token;
  with_session([&](TestPhone& a, TestPhone& b, runtime::BroadcastSender<core::AppEvent>& events)
                   -> asio::awaitable<void> {
    EXPECT_TRUE(co_await a.handshake());
    EXPECT_TRUE(co_await b.handshake());
    auto in = co_await a.call(login("telefon", "parola-1"));
    EXPECT_TRUE(in);
    if (!in) co_return;
    token = (*in)["result"]["token"].get<std::string>();
    a.to_desktop.send(R"({"kind":"sub","peer_id":"peer-a"})");
    b.to_desktop.send(R"({"kind":"sub","peer_id":"peer-b"})");  // subscribed, never signed in
    core::LessonNotification n{7, "no_checkout", "Ali V.", "2026-01-05T10:00:00", "2026-01-05T10:40:00"};
    // The subs are queued before the event: give the loop a moment to read them.
    co_await a.next_frame(std::chrono::milliseconds(100));
    events.send(core::event::NotificationRaised{n});
    auto value = co_await a.next_push();
    if (!value) co_return;
    EXPECT_EQ((*value)["data"]["plan_id"], 7);
    EXPECT_FALSE(co_await a.next_frame(std::chrono::milliseconds(200))) << "one frame, for peer-a only";

    // The phone's session is revoked (a password reset): no further pushes.
    {
      auto c = pool_->acquire();
      (*c)->execute("DELETE FROM web_sessions WHERE user_agent = 'mobile'").value();
    }
    events.send(core::event::NotificationRaised{n});
    EXPECT_FALSE(co_await a.next_frame(std::chrono::milliseconds(300)));
  });
}

TEST_F(MobileSession, NotificationsFollowEachUsersView) {
  {
    auto c = pool_->acquire();
    ASSERT_TRUE((*c)->execute("INSERT INTO individuals (uuid, full_name, full_name_plain, individual_type) VALUES "
                              "('e1', 'E** B**', 'Emre Bal', 2)"));
    ASSERT_TRUE((*c)->execute("INSERT INTO plans (id, start_at, end_at, educator_zuv_uuid) VALUES "
                              "(8, '2025-03-01T09:00:00+03:00', '2025-03-01T09:40:00+03:00', 'e1')"));
  }
  auto make_user = [&](std::string name, std::string names, std::optional<std::string> educator) {
    accounts::MobileUserInput in;
    in.display_name = name;
    in.username = name;
    in.password = "parola-3";
    in.role = "viewer";
    in.flow_scope = "all";
    in.name_display = std::move(names);
    in.scoped_educator_uuid = std::move(educator);
    auto id = accounts::create_mobile_user(*pool_, in);
    ASSERT_TRUE(id) << accounts::local_user_error_text(id.error());
  };
  make_user("maskeli", "masked", std::nullopt);
  make_user("kapsamli", "plain", "e1");
  const auto masked_login = login("maskeli", "parola-3");
  const auto scoped_login = login("kapsamli", "parola-3");
  const core::LessonNotification of_e1{8, "educator_absent", "Emre Bal", "2025-03-01T09:00:00", "2025-03-01T09:40:00"};
  const core::LessonNotification unknown_plan{99, "no_checkout", "Biri", "2025-03-01T10:00:00", "2025-03-01T10:40:00"};
  with_session([&](TestPhone& a, TestPhone& b, runtime::BroadcastSender<core::AppEvent>& events)
                   -> asio::awaitable<void> {
    EXPECT_TRUE(co_await a.handshake());
    EXPECT_TRUE(co_await b.handshake());
    auto in_a = co_await a.call(masked_login);
    auto in_b = co_await b.call(scoped_login);
    EXPECT_TRUE(in_a && (*in_a)["ok"] == true && in_b && (*in_b)["ok"] == true);
    a.to_desktop.send(R"({"kind":"sub","peer_id":"peer-a"})");
    b.to_desktop.send(R"({"kind":"sub","peer_id":"peer-b"})");
    co_await a.next_frame(std::chrono::milliseconds(100));

    std::map<std::string, std::string> shown;  // peer id to educator_display
    auto collect = [&](std::chrono::milliseconds wait) -> asio::awaitable<void> {
      shown.clear();
      while (auto frame = co_await a.next_frame(wait)) {
        const auto peer = (*frame)["peer_id"].get<std::string>();
        auto value = open_mobile_payload(peer == "peer-a" ? a.key : b.key, (*frame)["payload"]);
        if (value) shown[peer] = (*value)["data"]["educator_display"].get<std::string>();
      }
    };
    events.send(core::event::NotificationRaised{of_e1});
    co_await collect(std::chrono::milliseconds(500));
    EXPECT_EQ(shown, (std::map<std::string, std::string>{{"peer-a", "E** B**"}, {"peer-b", "Emre Bal"}}));
    // A lesson outside the scoped user's educator reaches only the unscoped user.
    events.send(core::event::NotificationRaised{unknown_plan});
    co_await collect(std::chrono::milliseconds(500));
    EXPECT_EQ(shown, (std::map<std::string, std::string>{{"peer-a", "—"}}));
  });
}

TEST_F(MobileSession, ActivityPushFollowsTheUsersView) {
  {
    auto c = pool_->acquire();
    ASSERT_TRUE((*c)->execute("INSERT INTO individuals (uuid, full_name, full_name_plain, individual_type) VALUES "
                              "('t1', 'T** O**', 'Tuna Oz', 2)"));
  }
  auto activity = [](std::string uuid, std::string person, db::ActivityType type) {
    db::Activity a;
    a.uuid = std::move(uuid);
    a.individual_uuid = std::move(person);
    a.activity_type = type;
    a.activity_time = "2025-03-01T10:00:00+03:00";
    return a;
  };
  with_session([&](TestPhone& a, TestPhone& b, runtime::BroadcastSender<core::AppEvent>& events)
                   -> asio::awaitable<void> {
    EXPECT_TRUE(co_await a.handshake());
    EXPECT_TRUE(co_await b.handshake());
    b.to_desktop.send(R"({"kind":"sub","peer_id":"peer-b"})");  // never signed in
    auto in = co_await a.call(login("telefon", "parola-1"));
    EXPECT_TRUE(in && (*in)["ok"] == true);
    a.to_desktop.send(R"({"kind":"sub","peer_id":"peer-a"})");
    co_await a.next_frame(std::chrono::milliseconds(100));
    // The user sees everyone ("all", plain names); a person unknown to the hub is never pushed.
    events.send(core::event::ActivityNew{{activity("1", "t1", db::ActivityType::exit),
                                          activity("2", "nobody", db::ActivityType::entry)}});
    auto value = co_await a.next_push();
    if (!value) co_return;
    EXPECT_EQ(*value, (nlohmann::json{{"data",
                                       {{"events",
                                         {{{"at", "2025-03-01T10:00:00+03:00"},
                                           {"direction", "out"},
                                           {"display_name", "Tuna Oz"},
                                           {"individual_uuid", "t1"},
                                           {"role", "educator"}}}}}},
                                      {"topic", "activity"}}));
    // Only people outside the view: nothing is sent.
    events.send(core::event::ActivityNew{{activity("3", "nobody", db::ActivityType::entry)}});
    EXPECT_FALSE(co_await a.next_frame(std::chrono::milliseconds(300)));
  });
}

TEST_F(MobileSession, StopsOnStopInboundEndAndClosedOutbound) {
  // Stop set with frames still queued: they are never handled.
  {
    auto [in_tx, in_rx] = runtime::unbounded_channel<std::string>();
    auto [out_tx, out_rx] = runtime::unbounded_channel<std::string>();
    runtime::StopSignal stop;
    runtime::BroadcastSender<core::AppEvent> events(4);
    auto receiver = stop.subscribe();
    ASSERT_TRUE(stop.signal());
    in_tx.send(handshake_frame("p", kDesktopSecret));
    test::run_async(run_mobile_session(std::move(receiver), events.subscribe(), std::move(in_rx), out_tx,
                                       kDesktopSecret, ctx_),
                    std::chrono::seconds(5));
    EXPECT_FALSE(out_rx.try_recv());
  }
  // The reader gone; and, separately, a dropped stop sender with the broadcast closed: each ends
  // the loop instead of spinning.
  {
    auto [in_tx, in_rx] = runtime::unbounded_channel<std::string>();
    auto [out_tx, out_rx] = runtime::unbounded_channel<std::string>();
    runtime::StopSignal stop;
    std::optional<runtime::BroadcastSender<core::AppEvent>> events(std::in_place, 4);
    auto sub = events->subscribe();
    events.reset();
    { auto gone = std::move(in_tx); }
    test::run_async(run_mobile_session(stop.subscribe(), std::move(sub), std::move(in_rx), out_tx, kDesktopSecret,
                                       ctx_),
                    std::chrono::seconds(5));
  }
  {
    auto [in_tx, in_rx] = runtime::unbounded_channel<std::string>();
    auto [out_tx, out_rx] = runtime::unbounded_channel<std::string>();
    std::optional<runtime::StopSignal> stop(std::in_place);
    runtime::BroadcastSender<core::AppEvent> events(4);
    auto receiver = stop->subscribe();
    stop.reset();
    test::run_async(run_mobile_session(std::move(receiver), events.subscribe(), std::move(in_rx), out_tx,
                                       kDesktopSecret, ctx_),
                    std::chrono::seconds(5));
  }
  // The writer gone: the first answer cannot be queued and the loop ends.
  {
    auto [in_tx, in_rx] = runtime::unbounded_channel<std::string>();
    auto [out_tx, out_rx] = runtime::unbounded_channel<std::string>();
    runtime::StopSignal stop;
    runtime::BroadcastSender<core::AppEvent> events(4);
    out_rx.close();
    in_tx.send(handshake_frame("p", x25519_public_key(session_bytes(0x40))));
    test::run_async(run_mobile_session(stop.subscribe(), events.subscribe(), std::move(in_rx), out_tx,
                                       kDesktopSecret, ctx_),
                    std::chrono::seconds(5));
  }
  // A bounded outbound queue the phone does not drain: the answer that finds it full ends the
  // loop, with the inbound queue still open.
  {
    auto [in_tx, in_rx] = runtime::unbounded_channel<std::string>();
    auto [out_tx, out_rx] = runtime::bounded_channel<std::string>(1);
    runtime::StopSignal stop;
    runtime::BroadcastSender<core::AppEvent> events(4);
    ASSERT_TRUE(out_tx.send("unread"));
    in_tx.send(handshake_frame("p", x25519_public_key(session_bytes(0x40))));
    test::run_async(run_mobile_session(stop.subscribe(), events.subscribe(), std::move(in_rx), out_tx,
                                       kDesktopSecret, ctx_),
                    std::chrono::seconds(5));
    EXPECT_EQ(out_rx.try_recv(), "unread");
    EXPECT_FALSE(out_rx.try_recv());
  }
}

TEST_F(MobileSession, EarlyStartThroughTheDispatcher) {
  {
    auto c = pool_->acquire();
    for (const char* sql :
         {"INSERT INTO individuals (uuid, full_name, individual_type) VALUES ('e1', 'E** B**', 2), ('s1', 'A** Y**', 1)",
          "INSERT INTO plans (id, start_at, end_at, educator_zuv_uuid) VALUES "
          "(1, '2025-03-10T09:40:00+03:00', '2025-03-10T10:20:00+03:00', 'e1')",
          "INSERT INTO plan_students (plan_id, student_zuv_uuid) VALUES (1, 's1')",
          "UPDATE app_settings SET grid_minutes = 10 WHERE id = 1",
          "INSERT INTO activities (uuid, individual_uuid, activity_type, activity_time, server_created_at, "
          "server_updated_at) VALUES ('a1', 'e1', 'entry', '2025-03-10T08:00:00+03:00', '', ''), "
          "('a2', 's1', 'entry', '2025-03-10T08:10:00+03:00', '', '')"}) {
      ASSERT_TRUE((*c)->execute(sql)) << sql;
    }
  }
  // 06:05 UTC is 09:05 here, whatever the machine's zone.
  test::ScopedTimeZone utc("UTC");
  auto clock = std::make_shared<runtime::ManualClock>();
  clock->set_system_now(std::chrono::sys_days{std::chrono::year{2025} / 3 / 10} + std::chrono::hours(6) +
                        std::chrono::minutes(5));
  ctx_->clock = clock;
  auto [audit_tx, audit_rx] = runtime::unbounded_channel<audit::AuditEntry>();
  auto [days_tx, days_rx] = runtime::unbounded_channel<std::chrono::year_month_day>();
  ctx_->audit = audit_tx;
  ctx_->auto_compute = runtime::make_slot<attendance::AutoComputeSender>();
  ctx_->auto_compute->set(days_tx);

  // Requests are built before each co_await: g++ 12 cannot keep literal arrays across one.
  auto request = [](int id, const std::string& bearer, std::string op, nlohmann::json params) {
    return nlohmann::json{{"authorization", bearer}, {"id", id}, {"op", std::move(op)}, {"params", std::move(params)}};
  };
  with_session([&](TestPhone& a, TestPhone&, runtime::BroadcastSender<core::AppEvent>&) -> asio::awaitable<void> {
    EXPECT_TRUE(co_await a.handshake());
    auto in = co_await a.call(login("telefon", "parola-1"));
    const std::string bearer = "Bearer " + (*in)["result"]["token"].get<std::string>();
    const auto plan = nlohmann::json{{"plan_id", 1}};
    auto info_req = request(2, bearer, "lesson.early_start_info", plan);
    auto info = co_await a.call(info_req);
    EXPECT_TRUE(info && (*info)["ok"] == true) << (info ? info->dump() : "no reply");
    if (!info || (*info)["ok"] != true) co_return;
    const auto& r = (*info)["result"];
    EXPECT_EQ(r["eligible"], true);
    EXPECT_EQ(r["earliest_start"], "09:10");
    EXPECT_EQ(r["planned_start"], "09:40");
    EXPECT_TRUE(r["reason"].is_null());
    auto move_req = request(3, bearer, "lesson.early_start", nlohmann::json{{"plan_id", 1}, {"new_start", "09:10"}});
    auto moved = co_await a.call(move_req);
    const auto want = nlohmann::json{{"id", 3}, {"ok", true}, {"result", {{"new_start", "09:10"}}}};
    EXPECT_EQ(moved, want);
    // Out of the user's rights: refused before the lesson's day is read.
    {
      auto c = pool_->acquire();
      EXPECT_TRUE((*c)->execute("UPDATE users SET can_start_early = 0 WHERE id = ?1", mobile_id_));
    }
    auto again_req = request(4, bearer, "lesson.early_start_info", plan);
    auto refused = co_await a.call(again_req);
    EXPECT_EQ((*refused)["err"], "forbidden");
  });
  auto entry = audit_rx.try_recv();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->event, "lesson.early_start");
  EXPECT_EQ(entry->actor_id, mobile_id_);
  EXPECT_EQ(entry->data, (nlohmann::json{{"new_start", "09:10"}, {"plan_id", 1}}));
  EXPECT_FALSE(audit_rx.try_recv()) << "only the move is audited";
  EXPECT_EQ(days_rx.try_recv(), std::chrono::year_month_day(std::chrono::year{2025} / 3 / 10))
      << "the moved lesson's day is queued for recomputation";
}

TEST(MobilePush, SignedRegistrationWithTheMobileService) {
  fakes::FakeHttpServer service;
  config::Key32 key{};
  key.fill(0x21);
  std::string expected_signature;
  service.on("POST", "/mobile/push/register", [&](const fakes::FakeRequest& r) {
    // The service's own check of the signature, from the headers it received.
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(r.body.data(), r.body.size(), d, &n, EVP_sha256(), nullptr);
    auto msg = "POST\n/mobile/push/register\n" + r.headers.at("x-tenant") + "\n" + r.headers.at("x-timestamp") + "\n" +
               wire::hex_encode(d, n);
    if (r.headers.at("x-signature") != hmac_sha256_hex(key, msg)) return fakes::FakeResponse::json("{}", 401);
    return fakes::FakeResponse::json("{}", 200);
  });
  PushClient client{service.base_url() + "/", "Okul A/B", key, std::make_shared<net::HttpClient>()};
  EXPECT_TRUE(register_push_token(client, "ptok", "android"));
  ASSERT_EQ(service.request_count(), 1u);
  auto req = service.requests()[0];
  EXPECT_EQ(req.body, R"({"platform":"android","token":"ptok"})");
  EXPECT_EQ(req.headers.at("x-tenant"), "Okul%20A%2FB");
  EXPECT_EQ(req.headers.at("content-type"), "application/json");

  PushClient wrong_key = client;
  wrong_key.signing_key->fill(0x22);
  EXPECT_FALSE(register_push_token(wrong_key, "ptok", "android")) << "a 401 is a failure";
  PushClient missing = client;
  missing.base_url = service.base_url() + "/nowhere";
  EXPECT_FALSE(register_push_token(missing, "ptok", "android")) << "a 404 is a failure";
  // Refused before anything is sent: no key, plain http away from the loopback, no base at all
  // (which is no failure: push registration is simply off).
  const auto before = service.request_count();
  PushClient unkeyed = client;
  unkeyed.signing_key.reset();
  EXPECT_FALSE(register_push_token(unkeyed, "ptok", "android"));
  PushClient plain = client;
  plain.base_url = "http://mobile.example.invalid";
  EXPECT_FALSE(register_push_token(plain, "ptok", "android")) << "plain http only to the loopback";
  PushClient empty = client;
  empty.base_url = "";
  EXPECT_TRUE(register_push_token(empty, "ptok", "android"));
  EXPECT_EQ(service.request_count(), before);
}

}  // namespace
}  // namespace quorel::mobile
