// /api/events over a real WebSocket: refusals before the upgrade, live delivery, lag, the
// browser's own frames, and the end of the stream.
#include "accounts/users.hpp"
#include "web_api/event_stream.hpp"
#include "web_api/fixture.hpp"

#include <fmt/format.h>

#include <functional>
#include <thread>
#include <vector>

namespace quorel::test {
namespace {

using namespace std::chrono_literals;

class EventStreamTest : public WebServerTest {
 protected:
  void SetUp() override {
    WebServerTest::SetUp();
    add_user("ayse", "Ayşe", "secret");
    token_ = sign_in("ayse", "secret");
  }
  void emit(core::AppEvent e) { core::emit_via_event_hub(state_->event_hub, std::move(e)); }
  static std::string synced(std::uint64_t n) { return fmt::format(R"({{"type":"individuals_synced","data":{}}})", n); }

  std::string token_;
};

TEST_F(EventStreamTest, RefusalsComeBeforeAnyUpgrade) {
  const net::Headers upgrade = {{"Connection", "Upgrade"},
                                {"Upgrade", "websocket"},
                                {"Sec-WebSocket-Version", "13"},
                                {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}};
  auto anonymous = send("GET", "/api/events", {}, upgrade);
  EXPECT_EQ(anonymous.status, 401);
  EXPECT_EQ(anonymous.body, "unauthorized");
  WsClient no_cookie;
  EXPECT_EQ(no_cookie.connect(port_, ""), 401);

  auto plain = send("GET", "/api/events", {}, {{"Cookie", "quorel_session=" + token_}});
  EXPECT_EQ(plain.status, 400);
  EXPECT_EQ(plain.body, "Connection header did not include 'upgrade'");
  auto posted = post_json("/api/events", "", {{"Cookie", "quorel_session=" + token_}});
  EXPECT_EQ(posted.status, 405);
  EXPECT_EQ(posted.body, "Request method must be `GET`");
  EXPECT_EQ(post_json("/api/events", "").status, 401) << "the session is checked first";
  EXPECT_EQ(events_.receiver_count(), 0u);
}

TEST_F(EventStreamTest, DeliversEventsRaisedAfterTheRequestOnly) {
  emit(core::event::IndividualsSynced{1});  // before the socket: never delivered
  WsClient ws;
  ASSERT_EQ(ws.connect(port_, token_), 101);
  emit(core::event::PlansUpdated{});
  emit(core::event::IndividualsSynced{2});
  EXPECT_EQ(ws.read(), R"({"type":"plans_updated"})");
  EXPECT_EQ(ws.read(), synced(2));

  // Text from the browser is not answered and the socket stays open.
  ASSERT_TRUE(ws.write("hello"));
  emit(core::event::IndividualsSynced{3});
  EXPECT_EQ(ws.read(), synced(3));
}

TEST_F(EventStreamTest, SubscribesBeforeTheSwitch) {
  // The handler's answer alone, before any connection is taken over, already holds a receiver.
  http::Request req;
  req.method = "GET";
  req.path = "/api/events";
  req.headers = {{"Cookie", "quorel_session=" + token_},
                 {"Connection", "Upgrade"},
                 {"Upgrade", "websocket"},
                 {"Sec-WebSocket-Version", "13"},
                 {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}};
  auto answer = run_async(web_api::event_stream_socket(state_, req));
  EXPECT_EQ(answer.status, 101u);
  EXPECT_TRUE(answer.upgrade);
  EXPECT_EQ(events_.receiver_count(), 1u);
  answer.upgrade = nullptr;
  EXPECT_EQ(events_.receiver_count(), 0u);
}

TEST_F(EventStreamTest, ALaggingSocketSkipsTheOldestEventsWithoutNotice) {
  WsClient ws;
  ASSERT_EQ(ws.connect(port_, token_), 101);
  {
    // While every database connection is taken the socket cannot confirm its session, so it
    // stops after taking the first event and the broadcast overruns it.
    std::vector<db::PooledConnection> held;
    for (std::size_t i = 0; i < pool_->limits().max_connections; ++i) held.push_back(value_or_fail(pool_->acquire()));
    emit(core::event::IndividualsSynced{0});
    // Event 0 taken, the socket waits for a connection to confirm its session.
    ASSERT_TRUE(eventually([&] { return pool_->waiting() == 1; }));
    for (std::uint64_t i = 1; i <= 300; ++i) emit(core::event::IndividualsSynced{i});
  }
  EXPECT_EQ(ws.read(), synced(0));
  // 301 events went into a broadcast of 256 places: 1 to 44 are lost.
  for (std::uint64_t i = 45; i <= 300; ++i) ASSERT_EQ(ws.read(), synced(i));
  emit(core::event::PlansUpdated{});
  EXPECT_EQ(ws.read(), R"({"type":"plans_updated"})");
}

TEST_F(EventStreamTest, AClosingBrowserEndsOnlyItsOwnSocket) {
  WsClient a, b;
  ASSERT_EQ(a.connect(port_, token_), 101);
  ASSERT_EQ(b.connect(port_, token_), 101);
  ASSERT_EQ(events_.receiver_count(), 2u);
  a.close();
  EXPECT_TRUE(eventually([&] { return events_.receiver_count() == 1; }));
  emit(core::event::IndividualsSynced{5});
  EXPECT_EQ(b.read(), synced(5));
}

TEST_F(EventStreamTest, TheStreamEndsOnceTheSessionIsGone) {
  WsClient ws;
  ASSERT_EQ(ws.connect(port_, token_), 101);
  emit(core::event::IndividualsSynced{1});
  EXPECT_EQ(ws.read(), synced(1));

  post_json("/api/logout", "", {{"Cookie", "quorel_session=" + token_}});
  clock_->advance(2s);  // past the short time a confirmed session is trusted
  emit(core::event::IndividualsSynced{2});
  EXPECT_EQ(ws.read(), std::nullopt);
  EXPECT_TRUE(ws.ended());
  EXPECT_TRUE(eventually([&] { return events_.receiver_count() == 0; }));
}

// The stream stops at the revocation itself: once a sign-out or a password reset has answered,
// not one more event reaches the socket, even within the moment a confirmed session is trusted.
// Another browser's sign-out leaves it running.
TEST_F(EventStreamTest, NoEventReachesASocketOnceItsSessionIsRevoked) {
  ScopedPasswordRounds rounds;
  struct Case {
    const char* name;
    std::function<void(std::int64_t user, const std::string& token)> revoke;
    bool ends;
  };
  const Case cases[] = {
      {"its sign-out", [&](std::int64_t, const std::string& token) {
         EXPECT_EQ(post_json("/api/logout", "", {{"Cookie", "quorel_session=" + token}}).status, 200);
       }, true},
      {"a password reset", [&](std::int64_t user, const std::string&) {
         EXPECT_TRUE(accounts::reset_user_password(*pool_, user, "yeni"));
       }, true},
      {"another browser's sign-out", [&](std::int64_t, const std::string&) {
         EXPECT_EQ(post_json("/api/logout", "", {{"Cookie", "quorel_session=" + token_}}).status, 200);
       }, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = fmt::format("kullanici{}", ++n);
    const auto id = add_user(name, name, "secret");
    const std::string token = sign_in(name, "secret");
    token_ = sign_in("ayse", "secret");
    WsClient ws;
    ASSERT_EQ(ws.connect(port_, token), 101) << c.name;
    emit(core::event::IndividualsSynced{1});
    ASSERT_EQ(ws.read(), synced(1)) << c.name;  // the session is confirmed
    c.revoke(id, token);
    emit(core::event::IndividualsSynced{2});
    if (c.ends) {
      EXPECT_EQ(ws.read(), std::nullopt) << c.name;
      EXPECT_TRUE(ws.ended()) << c.name;
    } else {
      EXPECT_EQ(ws.read(), synced(2)) << c.name;
    }
  }
}

}  // namespace
}  // namespace quorel::test
