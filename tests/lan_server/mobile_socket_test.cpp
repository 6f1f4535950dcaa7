// The LAN phone socket over real WebSockets on 127.0.0.1: the refusals after the upgrade, and a
// test phone (its own X25519, HKDF and AES-GCM) that handshakes, signs in on a real database and
// calls operations through its own session; the reader's rewriting of the phone's frames and the
// limits on what a phone may send.
#include "accounts/users.hpp"
#include "commands/mobile.hpp"
#include "core/state.hpp"
#include "db/pool.hpp"
#include "fakes/phone.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "lan_server/mobile_ws.hpp"
#include "lan_server/routes.hpp"
#include "mobile/dispatch.hpp"
#include "mobile/server_key.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "support/db.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace quorel::lan_server {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

boost::asio::awaitable<void> ms_serve(http::Listener listener, std::shared_ptr<const http::Router> router) {
  auto serving = listener.serve(std::move(router));
  co_await std::move(serving);
}

const config::Key32 kMaster = [] {
  config::Key32 k{};
  k.fill(0x5a);
  return k;
}();

class MobileSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    pool_ = test::open_migrated_pool(dir_ / "q.db");
    exec("INSERT INTO mobile_link (id, access_code, producer_jwt, relay_url) VALUES (1, 'KOD-1', 'jwt', 'wss://r')");
    exec("INSERT INTO individuals (uuid, full_name, full_name_plain, individual_type) VALUES "
         "('e1', 'E** B**', 'Emre Bal', 2), ('e2', 'F** K**', 'Filiz Kaya', 2)");
    const accounts::MobileUserInput in{.display_name = "Telefon", .username = "telefon", .password = "parola-1",
                                      .role = "viewer", .scoped_educator_uuid = {}, .can_start_early = false,
                                      .flow_scope = "all", .name_display = "plain"};
    ASSERT_TRUE(accounts::create_mobile_user(*pool_, in));
    ASSERT_TRUE(accounts::create_desktop_user(*pool_, "Masaüstü", "parola-2"));
    auto key = mobile::load_mobile_e2e_key(*pool_, kMaster);
    ASSERT_TRUE(key) << key.error();
    server_public_ = key->public_key;

    auto service = std::make_shared<mobile::MobileServiceContext>();
    service->pool = pool_;
    service->login_limiter = std::make_shared<accounts::LoginRateLimiter>(5, std::chrono::seconds(900));
    auto context = std::make_shared<MobileLanContext>(MobileLanContext{service, {}, events_});
    context->link_changes = app_state_->mobile_link_changes;
    std::copy(key->secret.begin(), key->secret.end(), context->desktop_secret.begin());
    open_ = context->open_connections;
    serve(with_mobile_, context);
    serve(without_mobile_, nullptr);
  }
  void TearDown() override {
    // The phones are gone; their connections end on the server's side a moment later.
    EXPECT_TRUE(test::eventually([&] { return *open_ == 0; }, 5s)) << *open_ << " phone connection(s) still open";
    for (auto& l : listeners_) l.close();
    rt_.shutdown();
  }

  void serve(std::uint16_t& port, std::shared_ptr<const MobileLanContext> mobile) {
    auto state = std::make_shared<LanServerState>();
    state->data_dir = dir_.path();
    state->pool = pool_;
    state->mobile = std::move(mobile);
    auto bound = http::Listener::bind(rt_.executor(), 0, "127.0.0.1");
    ASSERT_TRUE(bound) << bound.error();
    port = bound->port();
    listeners_.push_back(*bound);
    runtime::spawn(rt_.executor(), ms_serve(*bound, build_local_router(state)));
  }

  template <class... A>
  void exec(std::string_view sql, const A&... args) {
    auto c = pool_->acquire();
    auto r = (*c)->execute(sql, args...);
    ASSERT_TRUE(r) << r.error();
  }

  std::string url(std::uint16_t port, const std::string& query) {
    return "ws://127.0.0.1:" + std::to_string(port) + "/mobile/ws?" + query;
  }
  std::unique_ptr<fakes::FakePhone> phone(const std::string& query, bool with_context = true) {
    auto p = fakes::FakePhone::connect(url(with_context ? with_mobile_ : without_mobile_, query), server_public_);
    if (!p) ADD_FAILURE() << p.error();
    return p ? std::move(*p) : nullptr;
  }
  std::unique_ptr<fakes::FakePhone> ready_phone() {
    auto p = phone("code=KOD-1&role=consumer");
    if (!p) return nullptr;
    auto shaken = p->handshake();
    if (!shaken) ADD_FAILURE() << shaken.error();
    return p;
  }

  test::TempDir dir_;
  test::ScopedPasswordRounds rounds_;
  runtime::Runtime rt_{2};
  // After the runtime, so it goes first: a connection still waiting on one of its watches is woken
  // while the loop it waits on exists.
  std::shared_ptr<core::AppState> app_state_ = std::make_shared<core::AppState>();
  std::shared_ptr<db::Pool> pool_;
  runtime::BroadcastSender<core::AppEvent> events_{64};
  mobile::Bytes32 server_public_{};
  std::vector<http::Listener> listeners_;
  std::shared_ptr<std::atomic<std::size_t>> open_;
  std::uint16_t with_mobile_ = 0;
  std::uint16_t without_mobile_ = 0;
};

TEST_F(MobileSocket, RefusalsAfterTheUpgrade) {
  struct Case {
    std::string query;
    bool with_context;
    std::uint16_t code;
    std::string reason;
  } cases[] = {
      {"code=KOD-1&role=producer", true, 4000, "bad_role"},
      {"code=nope&role=viewer", false, 4000, "bad_role"},  // the role before anything else
      {"code=KOD-1&role=consumer", false, 4004, "mobile_disabled"},
      {"code=KOD-2&role=consumer", true, 4004, "unknown_code"},
      {"code=kod-1&role=consumer", true, 4004, "unknown_code"},  // byte for byte
  };
  for (const auto& c : cases) {
    auto p = phone(c.query, c.with_context);
    ASSERT_TRUE(p);
    auto end = p->next_frame(5s);
    ASSERT_FALSE(end) << c.query << " got a frame";
    EXPECT_TRUE(end.error().closed) << c.query << ": " << end.error().reason;
    EXPECT_EQ(end.error().code, c.code) << c.query;
    EXPECT_EQ(end.error().reason, c.reason) << c.query;
  }
  // The link row is read on every connection: a rotated code counts at once, and so does a link
  // that is gone.
  exec("UPDATE mobile_link SET access_code = 'KOD-2' WHERE id = 1");
  auto old = phone("code=KOD-1&role=consumer");
  EXPECT_EQ(old->next_frame(5s).error().reason, "unknown_code");
  auto fresh = phone("code=KOD-2&role=consumer");
  EXPECT_TRUE(fresh->handshake());
  exec("DELETE FROM mobile_link");
  EXPECT_EQ(phone("code=KOD-2&role=consumer")->next_frame(5s).error().reason, "unknown_code");
}

// A phone already on the LAN is let go as soon as its code stops admitting it (the link rotated
// or disabled), with the close a new connection with that code gets; a change that keeps its code
// keeps it served.
TEST_F(MobileSocket, APhoneIsClosedOnceTheLinkNoLongerHoldsItsCode) {
  auto signed_in = [&](fakes::FakePhone& p) {
    auto login = p.call({{"id", "L"}, {"op", "login"}, {"params", {{"username", "telefon"}, {"password", "parola-1"}}}});
    ASSERT_TRUE(login) << login.error().reason;
    ASSERT_EQ((*login)["ok"], true) << login->dump();
  };
  auto closed_with = [&](fakes::FakePhone& p) {
    for (int i = 0; i < 20; ++i) {
      auto f = p.next_frame(5s);
      if (!f) return f.error();
    }
    return fakes::PhoneEnd{};
  };
  auto a = ready_phone();
  ASSERT_TRUE(a);
  signed_in(*a);
  app_state_->mobile_link_changes->send(0);
  auto list = a->call({{"id", 2}, {"op", "educators.list"}});
  ASSERT_TRUE(list) << "a change that keeps the code keeps the phone: " << list.error().reason;

  exec("UPDATE mobile_link SET access_code = 'KOD-2' WHERE id = 1");
  app_state_->mobile_link_changes->send(0);
  auto rotated = closed_with(*a);
  EXPECT_TRUE(rotated.closed) << rotated.reason;
  EXPECT_EQ(rotated.code, 4004);
  EXPECT_EQ(rotated.reason, "unknown_code");

  auto b = phone("code=KOD-2&role=consumer");
  ASSERT_TRUE(b);
  ASSERT_TRUE(b->handshake());
  signed_in(*b);
  core::AppHandle app{app_state_, nullptr, rt_.executor(), nullptr};
  auto disabled = test::run_async(commands::run_mobile_disable(pool_, app));
  ASSERT_TRUE(disabled) << disabled.error();
  auto gone = closed_with(*b);
  EXPECT_TRUE(gone.closed) << gone.reason;
  EXPECT_EQ(gone.code, 4004);
  EXPECT_EQ(gone.reason, "unknown_code");
}

TEST_F(MobileSocket, PhoneSignsInAndCallsThroughItsOwnSession) {
  auto a = ready_phone();
  auto b = ready_phone();
  ASSERT_TRUE(a && b);
  const std::regex uuid4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  EXPECT_TRUE(std::regex_match(a->peer_id(), uuid4)) << a->peer_id();
  EXPECT_NE(a->peer_id(), b->peer_id());

  auto login = a->call({{"id", "L"}, {"op", "login"}, {"params", {{"username", "telefon"}, {"password", "parola-1"}}}});
  ASSERT_TRUE(login) << login.error().reason;
  ASSERT_EQ((*login)["ok"], true) << login->dump();
  const std::string token = (*login)["result"]["token"];
  auto list = a->call({{"id", 2}, {"op", "educators.list"}, {"authorization", "Bearer " + token}});
  ASSERT_TRUE(list) << list.error().reason;
  EXPECT_EQ(*list, (json{{"id", 2},
                         {"ok", true},
                         {"result",
                          {{"educators",
                            {{{"display_name", "Emre Bal"}, {"uuid", "e1"}},
                             {{"display_name", "Filiz Kaya"}, {"uuid", "e2"}}}}}}}));

  // A desktop account cannot sign in from a phone; one phone's token works from another.
  auto desk = b->call({{"id", 3}, {"op", "login"}, {"params", {{"username", "masaüstü"}, {"password", "parola-2"}}}});
  EXPECT_EQ((*desk)["err"], "bad_credentials");
  auto shared = b->call({{"id", 4}, {"op", "educators.list"}, {"authorization", "Bearer " + token}});
  EXPECT_EQ((*shared)["ok"], true);

  // Closing one phone leaves the other served.
  a->close();
  auto still = b->call({{"id", 5}, {"op", "educators.list"}, {"authorization", "Bearer " + token}});
  ASSERT_TRUE(still) << still.error().reason;
  EXPECT_EQ((*still)["ok"], true);
}

TEST_F(MobileSocket, TheReaderSpeaksForThisConnectionOnly) {
  auto p = phone("code=KOD-1&role=consumer");
  ASSERT_TRUE(p);
  // Not objects: dropped, and the connection goes on.
  for (const char* junk : {"[1,2]", "not json", "\"text\"", "42", "true"}) EXPECT_TRUE(p->send_raw(junk));
  // A handshake naming another connection's peer is answered for this one.
  auto handshake_for = [&](const json& extra) {
    json f = {{"kind", "handshake"}, {"payload", {{"client_eph_pub", std::string(64, '9')}}}};
    f.update(extra);
    return f.dump();
  };
  ASSERT_TRUE(p->send_raw(handshake_for({{"peer_id", "someone-else"}})));
  auto ready = p->next_frame(5s);
  ASSERT_TRUE(ready) << ready.error().reason;
  EXPECT_EQ((*ready)["kind"], "ready");
  EXPECT_NE((*ready)["peer_id"], "someone-else");
  EXPECT_EQ((*ready)["peer_id"].get<std::string>().size(), 36u);
  // The JSON null reaches the session as {"peer_id":…}: no kind, so no answer; the phone stays.
  ASSERT_TRUE(p->send_raw("null"));
  auto shaken = p->handshake();
  EXPECT_TRUE(shaken) << shaken.error();
  EXPECT_EQ(p->peer_id(), (*ready)["peer_id"]);
}

TEST_F(MobileSocket, OversizedMessagesEndTheConnection) {
  auto p = ready_phone();
  ASSERT_TRUE(p);
  // Within the limit it is only a frame the session does not know.
  EXPECT_TRUE(p->send_raw(json{{"kind", "noise"}, {"pad", std::string(kMobileMessageLimit - 100, 'x')}}.dump()));
  auto login = p->call({{"id", 1}, {"op", "login"}, {"params", {{"username", "telefon"}, {"password", "parola-1"}}}});
  ASSERT_TRUE(login) << login.error().reason;
  EXPECT_EQ((*login)["ok"], true);
  (void)p->send_raw(json{{"kind", "noise"}, {"pad", std::string(kMobileMessageLimit + 1, 'x')}}.dump());
  auto end = p->next_frame(5s);
  EXPECT_FALSE(end) << "the connection is closed";
}

}  // namespace
}  // namespace quorel::lan_server
