// Signing the running program in to and out of the Zuv server, against the loopback Zuv fake and
// a real SQLCipher file.
#include "commands/dispatcher.hpp"
#include "db/log_capture.hpp"
#include "fakes/fake_shell.hpp"
#include "fakes/zuv_server.hpp"
#include "runtime/runtime.hpp"
#include "support/commands.hpp"
#include "support/db.hpp"
#include "support/test_support.hpp"
#include "zuv/client.hpp"

#include <gtest/gtest.h>

using namespace quorel;

namespace {

struct ZuvSessionHarness {
  runtime::Runtime rt{2};
  std::shared_ptr<core::AppState> state = std::make_shared<core::AppState>();
  std::shared_ptr<test::FakeShell> shell = std::make_shared<test::FakeShell>();
  core::AppHandle app{state, shell, rt.executor(), runtime::system_clock()};
  ~ZuvSessionHarness() { rt.shutdown(); }

  std::string call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    auto r = test::call_command(app, name, std::move(args));
    return r ? *r : "error: " + r.error().text();
  }
  // A poller that ends when told to stop; the flag tells whether it was.
  core::PollerHandle poller(std::shared_ptr<std::atomic<bool>> stopped) {
    auto h = std::make_shared<runtime::StoppableTask>();
    auto body = [](runtime::StopReceiver stop, std::shared_ptr<std::atomic<bool>> flag) -> runtime::awaitable<void> {
      *flag = co_await stop.wait();
    };
    h->task = runtime::spawn(rt.executor(), body(h->stop.subscribe(), std::move(stopped)));
    return h;
  }
};

nlohmann::json account(const std::string& user, const std::string& password) {
  return {{"username", user}, {"password", password}};
}

}  // namespace

TEST(ZuvSession, LoginInstallsTheNewTokensAndAccountInTheRunningClient) {
  ZuvSessionHarness h;
  fakes::FakeZuvServer zuv;
  EXPECT_EQ(h.call("login", account("kurum", "gizli-parola")), "error: client_unavailable");
  EXPECT_EQ(h.call("login", {{"username", "kurum"}}),
            "error: invalid args `password` for command `login`: command login missing required key password");

  auto client = std::make_shared<zuv::ApiClient>(zuv::ApiClient::create(zuv.base_url()).value());
  client->set_tokens("eski-erisim", "eski-yenileme");
  client->set_credentials("eski", "eski-parola");
  h.state->api_client->set(client);
  auto refused = h.call("login", account("kurum", "yanlis"));
  EXPECT_TRUE(refused.starts_with("error: ")) << refused;
  EXPECT_EQ(client->tokens().access, "eski-erisim") << "a refused sign-in changed the tokens";
  EXPECT_EQ(client->credentials()->username, "eski");

  EXPECT_EQ(h.call("login", account("kurum", "gizli-parola")), "null");
  auto issued = zuv.issued_tokens();
  ASSERT_GE(issued.size(), 2u);
  EXPECT_EQ(client->tokens().access, issued[issued.size() - 2]);
  EXPECT_EQ(client->tokens().refresh, issued.back());
  EXPECT_EQ(client->credentials()->username, "kurum");
  EXPECT_EQ(client->credentials()->password, "gizli-parola");
}

TEST(ZuvSession, LogoutStopsWhatRunsForgetsTheClientAndDeletesTheStoredAccount) {
  ZuvSessionHarness h;
  test::TempDir dir;
  auto pool = test::open_migrated_pool(dir / "quorel.db");
  ASSERT_TRUE(pool->execute_batch("INSERT INTO credentials (id, server_url, username, password_cipher, password_nonce) "
                                  "VALUES (1, 'http://127.0.0.1:1', 'kurum', x'00', x'00')"));
  h.state->pool->set(pool);
  fakes::FakeZuvServer zuv;
  h.state->api_client->set(std::make_shared<zuv::ApiClient>(zuv::ApiClient::create(zuv.base_url()).value()));
  auto activity_stopped = std::make_shared<std::atomic<bool>>(false);
  auto manual_stopped = std::make_shared<std::atomic<bool>>(false);
  auto activity = h.poller(activity_stopped);
  auto manual = h.poller(manual_stopped);
  h.state->poller->set(activity);
  h.state->manual_match_poller->set(manual);
  auto watcher = std::make_shared<runtime::StopSignal>();
  auto watcher_end = watcher->subscribe();
  h.state->mobile_watcher_stop->set(watcher);

  EXPECT_EQ(h.call("logout"), "null");
  EXPECT_TRUE(activity->task.is_finished());
  EXPECT_TRUE(manual->task.is_finished());
  EXPECT_TRUE(*activity_stopped && *manual_stopped) << "a poller was aborted rather than stopped";
  EXPECT_TRUE(test::run_async(watcher_end.wait())) << "the mobile watcher was not told to stop";
  EXPECT_FALSE(h.state->poller->has_value());
  EXPECT_FALSE(h.state->manual_match_poller->has_value());
  EXPECT_FALSE(h.state->mobile_watcher_stop->has_value());
  EXPECT_FALSE(h.state->api_client->has_value());
  EXPECT_EQ(*pool->acquire().value()->query_value<std::int64_t>("SELECT count(*) FROM credentials"), 0);
  EXPECT_EQ(h.call("login", account("kurum", "gizli-parola")), "error: client_unavailable");
  EXPECT_EQ(zuv.count("POST", "/api/users/login/"), 0u) << "signing out contacts the Zuv server";
  EXPECT_EQ(h.call("logout"), "null") << "nothing left to stop";

  // A delete that fails is no failure of the sign-out, but it is logged: the row would sign the
  // next start in again.
  ASSERT_TRUE(pool->execute_batch("DROP TABLE credentials"));
  test::LogCapture logs("warn");
  EXPECT_EQ(h.call("logout"), "null");
  EXPECT_EQ(logs.count("the stored Zuv credentials could not be deleted"), 1u);

  // Without a database it still answers.
  h.state->pool->take();
  EXPECT_EQ(h.call("logout"), "null");
}
