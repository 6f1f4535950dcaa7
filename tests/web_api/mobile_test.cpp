// The mobile account routes of the web API over a real database: answers, audit records, and
// failures seen by the browser as the one internal error.
#include "audit/entry.hpp"
#include "commands/mobile_runtime.hpp"
#include "commands/setup.hpp"
#include "core/app.hpp"
#include "core/state.hpp"
#include "db/log_capture.hpp"
#include "fakes/mobile_service.hpp"
#include "fakes/relay_server.hpp"
#include "web_api/fixture.hpp"

namespace quorel::test {
namespace {

using namespace std::chrono_literals;

class MobileApi : public WebServerTest {
 protected:
  void SetUp() override {
    WebServerTest::SetUp();
    admin = add_user("yonetici", "Yönetici", "parola");
    cookie = "quorel_session=" + sign_in("yonetici", "parola");
    auto [tx, rx] = runtime::unbounded_channel<audit::AuditEntry>();
    state_->audit_sender->set(tx);
    audit.emplace(std::move(rx));
    exec("INSERT INTO individuals (uuid, full_name, individual_type) VALUES ('e1', 'Ali', 2), ('s1', 'Öğrenci', 1)");
  }
  net::HttpResponse post(std::string_view route, const nlohmann::json& body = nlohmann::json::object()) {
    return post_json("/api/" + std::string(route), body.dump(), {{"Cookie", cookie}});
  }
  std::vector<audit::AuditEntry> audits() {
    std::vector<audit::AuditEntry> out;
    while (auto e = audit->try_recv()) out.push_back(std::move(*e));
    return out;
  }

  ScopedPasswordRounds cheap_;
  std::int64_t admin = 0;
  std::string cookie;
  std::optional<runtime::Receiver<audit::AuditEntry>> audit;
};

TEST_F(MobileApi, AccountsAreCreatedListedChangedAndDeleted) {
  nlohmann::json create{{"display_name", " Tel "}, {"username", "Telefon"},         {"password", "pw"},
                        {"role", "viewer"},        {"scoped_educator_uuid", "e1"}, {"can_start_early", true},
                        {"flow_scope", "all"},     {"name_display", "plain"}};
  auto made = post("mobile_user_create", create);
  ASSERT_EQ(made.status, 200) << made.body;
  const std::int64_t id = std::stoll(made.body);
  EXPECT_EQ(made.body, std::to_string(id)) << "a bare id";
  auto list = post("mobile_user_list");
  ASSERT_EQ(list.status, 200);
  EXPECT_EQ(list.body, R"([{"id":)" + std::to_string(id) +
                           R"(,"username":"telefon","display_name":"Tel","role":"viewer","scoped_educator_uuid":"e1","can_start_early":true,"flow_scope":"all","name_display":"plain"}])")
      << "desktop accounts are not listed";

  nlohmann::json perms{{"user_id", id},           {"role", "manager"},    {"scoped_educator_uuid", nullptr},
                       {"can_start_early", false}, {"flow_scope", "planned"}, {"name_display", "masked"}};
  auto changed = post("mobile_user_update_permissions", perms);
  ASSERT_EQ(changed.status, 200) << changed.body;
  EXPECT_EQ(changed.body, R"({"ok":true})");
  EXPECT_EQ(value<std::string>("SELECT mobile_role || coalesce(scoped_educator_uuid, '-') || flow_scope FROM users "
                               "WHERE id = ?1",
                               id),
            "manager-planned");

  exec("INSERT INTO web_sessions (token_hash, user_id, expires_at, user_agent) VALUES ('m', ?1, '2999-01-01', 'mobile')",
       id);
  ASSERT_EQ(post("mobile_user_reset_password", {{"user_id", id}, {"new_password", "yeni"}}).status, 200);
  EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM web_sessions WHERE user_id = ?1", id), 0);
  ASSERT_EQ(post("mobile_user_delete", {{"user_id", id}}).status, 200);
  EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM users WHERE id = ?1", id), 0);

  auto a = audits();
  ASSERT_EQ(a.size(), 4u);
  EXPECT_EQ(a[0].event, "mobile.user_create");
  EXPECT_EQ(a[0].data["display_name"], "Tel");
  EXPECT_FALSE(a[0].data.contains("username"));
  EXPECT_EQ(a[1].event, "mobile.user_update_permissions");
  EXPECT_EQ(a[1].data, (nlohmann::json{{"id", id}, {"role", "manager"}, {"scoped_educator_uuid", nullptr},
                                       {"can_start_early", false}, {"flow_scope", "planned"},
                                       {"name_display", "masked"}}));
  EXPECT_EQ(a[2].event, "mobile.user_reset_password");
  EXPECT_EQ(a[2].data, (nlohmann::json{{"id", id}}));
  EXPECT_EQ(a[3].event, "mobile.user_delete");
  for (const auto& e : a) EXPECT_EQ(e.actor_id, admin);

  auto educators = post("get_educators_for_mobile_scope");
  ASSERT_EQ(educators.status, 200);
  EXPECT_EQ(educators.body, R"({"educators":[{"uuid":"e1","display_name":"Ali"}]})");
}

TEST_F(MobileApi, PairingDataBeforeRegistrationCreatesTheKeyPair) {
  auto r = post("get_mobile_provisioning_info");
  ASSERT_EQ(r.status, 200) << r.body;
  auto info = nlohmann::json::parse(r.body);
  EXPECT_EQ(info["registered"], false);
  EXPECT_EQ(info["provision_url"], "");
  EXPECT_EQ(info["fingerprint"].get<std::string>().size(), 9u);
  EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM mobile_e2e_key"), 1);
  EXPECT_EQ(post("get_mobile_provisioning_info").body, r.body) << "the stored pair is kept";
}

TEST_F(MobileApi, FailuresAreTheInternalErrorAndChangeNothing) {
  LogCapture logs("error");
  const auto desk_hash = value<std::string>("SELECT password_hash FROM users WHERE id = ?1", admin);
  nlohmann::json perms{{"user_id", admin},       {"role", "viewer"},   {"can_start_early", false},
                       {"flow_scope", "planned"}, {"name_display", "masked"}};
  nlohmann::json create{{"display_name", "T"}, {"username", "telefon"},  {"password", "pw"},
                        {"role", "viewer"},    {"can_start_early", false}, {"flow_scope", "ALL"},
                        {"name_display", "masked"}};
  auto bad_role = create;
  bad_role["flow_scope"] = "all";
  bad_role["role"] = "Viewer";
  auto student_scope = create;
  student_scope["flow_scope"] = "all";
  student_scope["scoped_educator_uuid"] = "s1";
  struct Case {
    std::string route;
    nlohmann::json body;
    std::string logged;
  };
  for (const auto& c : std::vector<Case>{
           {"mobile_user_delete", {{"user_id", admin}}, "user_not_found"},
           {"mobile_user_reset_password", {{"user_id", admin}, {"new_password", "x"}}, "user_not_found"},
           {"mobile_user_update_permissions", perms, "user_not_found"},
           {"mobile_user_create", create, "db: "},
           {"mobile_user_create", bad_role, "invalid_role"},
           {"mobile_user_create", student_scope, "invalid_scoped_educator"},
       }) {
    SCOPED_TRACE(c.route + " " + c.logged);
    auto r = post(c.route, c.body);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, R"({"error":"internal_error"})");
    EXPECT_GE(logs.count(c.logged), 1u);
  }
  EXPECT_EQ(value<std::string>("SELECT password_hash FROM users WHERE id = ?1", admin), desk_hash);
  EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM users"), 1);
  EXPECT_TRUE(audits().empty());
  EXPECT_EQ(post_json("/api/mobile_user_list", "{}").status, 401) << "a session is required";
}

// Enabling, rotating and disabling the link from a browser against a loopback mobile service
// and relay: the answers, the audit (with the client-mode mark), the stored row, the producer
// started with the desktop and stopped with the link, and a refused registration.
TEST_F(MobileApi, LinkEnableRotateAndDisable) {
  LogCapture logs("error");
  fakes::FakeMobileService::Key key{};
  key.fill(0x42);
  fakes::FakeMobileService service(key);
  fakes::FakeRelay::Options phones;
  phones.phones = true;
  fakes::FakeRelay relay(phones);
  service.set_addresses(relay.url(), "");
  ScopedEnv base("QUOREL_MOBILE_URL", service.base_url());
  commands::SetupContext context;
  context.signing_key = key;
  commands::install_setup_context(std::move(context));
  auto app_state = std::make_shared<core::AppState>();
  app_state->pool->set(pool_);
  app_state->master_key->set(state_->master_key);
  state_->event_hub.app = core::AppHandle{app_state, nullptr, rt_->executor(), runtime::system_clock()};

  auto enabled = post("mobile_enable");
  ASSERT_EQ(enabled.status, 200) << enabled.body;
  auto info = nlohmann::json::parse(enabled.body);
  EXPECT_EQ(info["registered"], true);
  EXPECT_EQ(info["install_code"], "100001");
  EXPECT_TRUE(info["provision_url"].get<std::string>().starts_with("quorel-mobile://provision#"));
  EXPECT_EQ(enabled.body.find("jwt."), std::string::npos);
  ASSERT_TRUE(relay.wait([](const fakes::FakeRelay::Journal& j) { return j.producers_open == 1; }, 10s));
  EXPECT_TRUE(relay.journal().producer_queries.at(0).starts_with("code=oda%2B1%2Fx&"));

  auto rotated = post_json("/api/mobile_rotate_pin", "{}", {{"Cookie", cookie}, {"x-quorel-client", "1"}});
  ASSERT_EQ(rotated.status, 200) << rotated.body;
  EXPECT_EQ(nlohmann::json::parse(rotated.body)["install_code"], "100002");
  // The new link's producer replaces the old one.
  ASSERT_TRUE(relay.wait([](const fakes::FakeRelay::Journal& j) {
    return j.producers_open == 1 && j.producer_queries.size() >= 2 &&
           j.producer_queries.back().starts_with("code=oda%2B2%2Fx&");
  }, 10s));

  service.script_register({fakes::FakeMobileService::Answer::conflict});
  auto refused = post("mobile_rotate_pin");
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(refused.body, R"({"error":"internal_error"})");
  EXPECT_GE(logs.count("worker_register_failed: status 409"), 1u);
  EXPECT_EQ(value<std::string>("SELECT install_code FROM mobile_link"), "100002");

  auto producer = app_state->mobile_producer_stop->get();
  ASSERT_TRUE(producer && *producer);
  auto disabled = post("mobile_disable");
  ASSERT_EQ(disabled.status, 200);
  EXPECT_EQ(disabled.body, R"({"ok":true})");
  EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM mobile_link"), 0);
  EXPECT_TRUE(relay.wait([](const fakes::FakeRelay::Journal& j) { return j.producers_open == 0; }, 10s));
  EXPECT_TRUE(eventually([&] { return (*producer)->receiver_count() == 0; })) << "the producer's task ended";
  ASSERT_EQ(post("mobile_disable").status, 200) << "nothing left to disable is no error";

  auto a = audits();
  ASSERT_EQ(a.size(), 4u);
  EXPECT_EQ(a[0].event, "mobile.enable");
  EXPECT_EQ(a[0].data, nlohmann::json::object());
  EXPECT_EQ(a[1].event, "mobile.rotate_pin");
  EXPECT_EQ(a[1].data, (nlohmann::json{{"via", "client"}}));
  EXPECT_EQ(a[2].event, "mobile.disable");
  EXPECT_EQ(a[3].event, "mobile.disable");
  for (const auto& r : service.received()) EXPECT_TRUE(r.signature_ok);
  EXPECT_EQ(post_json("/api/mobile_enable", "{}").status, 401) << "a session is required";
  commands::install_setup_context({});
  test::run_async(commands::stop_presence_publisher(*app_state));
}

}  // namespace
}  // namespace quorel::test
