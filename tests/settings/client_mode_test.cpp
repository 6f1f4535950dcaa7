// Who is signed in, and signing out, on a copy that runs as a client of a loopback hub.
#include "client_runtime/runtime.hpp"
#include "fakes/http_server.hpp"
#include "settings/bridge.hpp"
#include "wire/json.hpp"

namespace quorel::test {
namespace {

class ClientModeSession : public BridgeDb {
 protected:
  void SetUp() override {
    BridgeDb::SetUp();
    master.fill(3);
    client_runtime::ClientConfig c;
    c.mode = "client";
    c.hub_url = hub.base_url();
    c.persist_session = true;
    c.remembered_username = "ayse";
    ASSERT_TRUE(client_runtime::store_session_token(c, client_runtime::client_sealing_key(master), "tok"));
    ASSERT_TRUE(client_runtime::save_client_config(dir_ / "client", c));
    auto rt = client_runtime::new_hub_client(dir_ / "client", c, master);
    ASSERT_TRUE(rt) << rt.error();
    runtime = *rt;
    state->client_runtime->set(runtime);
  }
  client_runtime::ClientConfig stored() {
    auto c = wire::read_text<client_runtime::ClientConfig>(read_file(dir_ / "client" / client_runtime::kClientConfigFile));
    if (!c) throw std::runtime_error(c.error().message);
    return *c;
  }

  config::Key32 master{};
  fakes::FakeHttpServer hub;
  std::shared_ptr<client_runtime::HubClient> runtime;
};

TEST_F(ClientModeSession, TheHubSaysWhoIsSignedInAndTheCacheAnswersWhileItIsAway) {
  hub.on("GET", "/api/session", [](const fakes::FakeRequest& r) {
    const bool cookie = r.headers.contains("cookie") && r.headers.at("cookie") == "quorel_session=tok";
    return fakes::FakeResponse::json(cookie ? R"({"authenticated":true,"user_id":4,"username":"Ayşe"})"
                                            : R"({"authenticated":false})");
  });
  EXPECT_EQ(ok("local_user_session"), R"({"id":4,"username":"Ayşe","remembered_username":"ayse"})");
  EXPECT_EQ(stored().cached_user_id, 4);
  EXPECT_EQ(stored().cached_username, "Ayşe");

  hub.on("GET", "/api/session", [](const fakes::FakeRequest&) {
    fakes::FakeResponse r;
    r.status = 502;
    r.body = "<html>";
    return r;
  });
  EXPECT_EQ(ok("local_user_session"), R"({"id":4,"username":"Ayşe","remembered_username":"ayse"})");
}

TEST_F(ClientModeSession, SignOutEndsTheHubSessionAndForgetsTheStoredToken) {
  hub.on("POST", "/api/logout", [](const fakes::FakeRequest&) { return fakes::FakeResponse::json(R"({"ok":true})"); });
  EXPECT_EQ(ok("local_user_logout"), "null");
  auto sent = hub.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].path, "/api/logout");
  EXPECT_EQ(sent[0].headers["cookie"], "quorel_session=tok");
  EXPECT_FALSE(runtime->client_mode_active());
  auto c = stored();
  EXPECT_FALSE(c.persist_session);
  EXPECT_FALSE(c.session_token_enc);
  EXPECT_EQ(c.remembered_username, "ayse");
  // Without a token nothing more goes to the hub, and nobody is signed in.
  EXPECT_EQ(ok("local_user_logout"), "null");
  EXPECT_EQ(hub.request_count(), 1u);
  EXPECT_EQ(ok("local_user_session"), R"({"id":null,"username":null,"remembered_username":"ayse"})");
  EXPECT_TRUE(audits().empty());
}

}  // namespace
}  // namespace quorel::test
