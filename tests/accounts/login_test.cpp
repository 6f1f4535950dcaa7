// Local sign-in, the stored auto-login, the client-mode sign-in at the hub and the boot state.
#include "core/accounts.hpp"
#include "commands/dispatcher.hpp"
#include "core/startup_queries.hpp"
#include "client_runtime/config.hpp"
#include "db/log_capture.hpp"
#include "db/queries/credentials.hpp"
#include "db/queries/users.hpp"
#include "queries/fixture.hpp"
#include "support/commands.hpp"
#include "accounts/settings.hpp"

#include <fmt/format.h>

#include <future>
#include <map>

using namespace quorel;
using namespace quorel::core;
using namespace quorel::commands;
using accounts::verify_password;

namespace {

const config::Key32 kLoginKey = [] {
  config::Key32 k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(7 * i + 1);
  return k;
}();

class Login : public test::QueryDb {
 protected:
  void SetUp() override {
    QueryDb::SetUp();
    state.pool->set(pool_);
    state.master_key->set(kLoginKey);
    auto [tx, rx] = runtime::unbounded_channel<audit::AuditEntry>();
    state.audit_sender->set(tx);
    audit_rx.emplace(std::move(rx));
  }

  // A desktop user with a cheap hash of the old work factor unless `modern`.
  std::int64_t user(const std::string& username, const std::string& display, const std::string& password,
                    const std::string& type = "desktop", bool modern = false) {
    auto hash = modern ? accounts::hash_password(password) : accounts::hash_password_with_rounds(password, 1000);
    auto c = conn();
    auto id = c->query_value<std::int64_t>(
        "INSERT INTO users (username, display_name, password_hash, account_type, mobile_role) "
        "VALUES (?1, ?2, ?3, ?4, ?5) RETURNING id",
        username, display, *hash, type, type == "mobile" ? std::optional<std::string>("viewer") : std::nullopt);
    return **id;
  }

  std::expected<accounts::LocalUserSession, std::string> login(std::string name, std::string password,
                                                           bool remember = false, bool auto_login = false) {
    LocalLoginArgs args{std::move(name), std::move(password), remember, auto_login};
    return test::run_async(local_user_login(state, std::move(args)));
  }

  std::vector<audit::AuditEntry> audits() {
    std::vector<audit::AuditEntry> out;
    while (auto e = audit_rx->try_recv()) out.push_back(std::move(*e));
    return out;
  }

  db::AutoLoginRow stored_auto_login() { return *test::value_or_fail(db::select_auto_login(*conn())); }
  std::optional<std::string> remembered() { return test::value_or_fail(db::select_remembered_username(*conn())); }
  std::string stored_hash(std::int64_t id) {
    return *test::value_or_fail(conn()->query_value<std::string>("SELECT password_hash FROM users WHERE id = ?1", id));
  }

  AppState state;
  std::optional<runtime::Receiver<audit::AuditEntry>> audit_rx;
};

TEST_F(Login, SuccessSignsInRemembersAndAudits) {
  auto id = user("ayşe", "Ayşe Yılmaz", "pw");
  auto s = login("  AYŞE ", "pw", true, false);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->id, id);
  EXPECT_EQ(s->username, "Ayşe Yılmaz");
  EXPECT_EQ(s->remembered_username, "ayşe");
  auto session = state.local_session->get();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->user_id, id);
  EXPECT_EQ(session->username, "Ayşe Yılmaz");
  EXPECT_EQ(remembered(), "ayşe");
  EXPECT_FALSE(stored_auto_login().user_id);

  auto a = audits();
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].event, "user.login_success");
  EXPECT_EQ(a[0].actor_id, id);
  EXPECT_EQ(a[0].data, (nlohmann::json{{"id", id}, {"username", "ayşe"}, {"remember", true}, {"auto_login", false}}));
}

TEST_F(Login, RefusalsAreAuditedAndChangeNothing) {
  auto first = user("ali", "Ali", "pw");
  user("mobil", "Mobil", "pw", "mobile");
  ASSERT_TRUE(login("ali", "pw"));
  audits();
  struct Case {
    std::string name, password, error, reason;
  };
  for (const auto& c : std::vector<Case>{{"Veli", "pw", "unknown_user", "unknown_user"},
                                         {"", "", "unknown_user", "unknown_user"},
                                         {"Ali", "PW", "invalid_credentials", "invalid_credentials"},
                                         {"ALI", "pw", "unknown_user", "unknown_user"},
                                         {"ali", "", "invalid_credentials", "invalid_credentials"},
                                         {"Mobil", "pw", "invalid_credentials", "wrong_channel"}}) {
    auto r = login(c.name, c.password, true, true);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
    auto a = audits();
    ASSERT_EQ(a.size(), 1u) << c.name;
    EXPECT_EQ(a[0].event, "user.login_failure");
    EXPECT_EQ(a[0].data, (nlohmann::json{{"username", c.name}, {"reason", c.reason}})) << "the name as typed";
    EXPECT_EQ(a[0].actor_id, first) << "the user signed in before is the actor";
  }
  EXPECT_EQ(state.local_session->get()->user_id, first);
  EXPECT_FALSE(stored_auto_login().user_id);
}

TEST_F(Login, ParallelWrongPasswordsAreCheckedAtMostFiveTimes) {
  user("ali", "Ali", "pw", "desktop", /*modern=*/true);
  std::vector<std::future<std::expected<accounts::LocalUserSession, std::string>>> tries;
  for (int i = 0; i < 20; ++i) tries.push_back(std::async(std::launch::async, [this] { return login("ALİ", "wrong"); }));
  std::map<std::string, int> errors;
  for (auto& t : tries) {
    auto r = t.get();
    ASSERT_FALSE(r);
    ++errors[r.error()];
  }
  EXPECT_EQ(errors["invalid_credentials"], 5);
  EXPECT_EQ(errors["rate_limited"], 15);
  EXPECT_EQ(audits().size(), 5u) << "a refused try is not audited";
  EXPECT_EQ(login("ali", "pw").error(), "rate_limited") << "the same name after normalizing";
  EXPECT_TRUE(login("veli", "pw").error() == "unknown_user") << "other names are not limited";
}

TEST_F(Login, AutoLoginStoresTheSealedPasswordAndAPlainSignInClearsIt) {
  auto id = user("ayse", "Ayşe", "sır gibi");
  auto s = login("ayse", "sır gibi", false, true);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->remembered_username, "ayse") << "an auto-login always remembers the name";
  auto row = stored_auto_login();
  EXPECT_EQ(row.user_id, id);
  ASSERT_TRUE(row.password_enc && row.password_nonce);
  EXPECT_EQ(row.password_nonce->size(), 12u);
  EXPECT_EQ(*db::decrypt_secret_text(kLoginKey, db::SealedSecret{*row.password_enc, *row.password_nonce}), "sır gibi");
  EXPECT_EQ(audits().at(0).data["auto_login"], true);

  auto plain = login("ayse", "sır gibi", false, false);
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->remembered_username);
  EXPECT_FALSE(remembered());
  row = stored_auto_login();
  EXPECT_FALSE(row.user_id || row.password_enc || row.password_nonce);
}

TEST_F(Login, AutoLoginWithoutMasterKeyReportsButKeepsTheSession) {
  auto id = user("ayse", "Ayşe", "pw");
  state.master_key->take();
  auto r = login("ayse", "pw", false, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "master_key_unavailable");
  EXPECT_EQ(state.local_session->get()->user_id, id);
  EXPECT_EQ(remembered(), "ayse");
  EXPECT_TRUE(audits().empty());
}

TEST_F(Login, OldHashIsRewrittenOnlyAfterASuccessfulSignIn) {
  auto id = user("ayse", "Ayşe", "pw");
  const auto old = stored_hash(id);
  ASSERT_TRUE(old.starts_with("$pbkdf2-sha256$i=1000,"));
  ASSERT_FALSE(login("ayse", "wrong"));
  EXPECT_EQ(stored_hash(id), old);
  ASSERT_TRUE(login("ayse", "pw"));
  const auto upgraded = stored_hash(id);
  EXPECT_TRUE(upgraded.starts_with(fmt::format("$pbkdf2-sha256$i={},l=32$", test::kCheapPasswordRounds))) << upgraded;
  EXPECT_TRUE(*verify_password("pw", upgraded));
  ASSERT_TRUE(login("ayse", "pw"));
  EXPECT_EQ(stored_hash(id), upgraded) << "a current hash is left alone";
}

TEST_F(Login, ModeAndPoolErrors) {
  AppState empty;
  LocalLoginArgs args{"a", "b", false, false};
  EXPECT_EQ(test::run_async(local_user_login(empty, args)).error(), "pool_unavailable");
  empty.client_runtime->set(nullptr);
  EXPECT_EQ(test::run_async(local_user_login(empty, args)).error(), "client_not_ready");
}

TEST_F(Login, CommandsReadTheirCamelCaseArguments) {
  user("ayse", "Ayşe", "pw", "desktop", true);
  person("edu-1", "Öğretmen", 2);
  runtime::Runtime rt(2);
  auto shared = std::shared_ptr<AppState>(&state, [](AppState*) {});
  AppHandle app{shared, nullptr, rt.executor(), runtime::system_clock()};
  auto call = [&](const std::string& name, nlohmann::json args) {
    return test::call_command(app, name, std::move(args));
  };
  auto missing = call("local_user_login", {{"username", "ayse"}, {"password", "pw"}, {"remember", true}});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text().find("autoLogin"), std::string::npos) << missing.error();
  auto ok = call("local_user_login", {{"username", "AYSE"}, {"password", "pw"}, {"remember", true}, {"autoLogin", false}});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, R"({"id":1,"username":"Ayşe","remembered_username":"ayse"})");

  nlohmann::json mobile{{"displayName", "Tel"}, {"username", "telefon"}, {"password", "x"}, {"role", "viewer"},
                        {"scopedEducatorUuid", nullptr}, {"canStartEarly", true}, {"flowScope", "all"},
                        {"nameDisplay", "plain"}};
  auto id = call("mobile_user_create", mobile);
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(*id, "2");
  EXPECT_EQ(call("mobile_user_create", mobile).error(), "username_taken");
  audits();
  mobile["username"] = "telefon2";
  mobile["scopedEducatorUuid"] = "edu-1";
  ASSERT_TRUE(call("mobile_user_create", mobile));
  auto a = audits();
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].event, "mobile.user_create");
  EXPECT_EQ(a[0].actor_id, 1);
  EXPECT_EQ(a[0].data, (nlohmann::json{{"id", 3}, {"display_name", "Tel"}, {"role", "viewer"},
                                       {"scoped_educator_uuid", "edu-1"}, {"can_start_early", true},
                                       {"flow_scope", "all"}, {"name_display", "plain"}}));
  EXPECT_FALSE(a[0].data.contains("username"));
  rt.shutdown();
}

// ---- administration of mobile accounts -----------------------------------------------------

TEST_F(Login, MobileAccountCommandsTouchMobileAccountsOnly) {
  auto desk = user("ayse", "Ayşe", "pw", "desktop");
  person("edu-1", "Öğretmen", 2);
  person("stu-1", "Öğrenci", 1);
  runtime::Runtime rt(2);
  auto shared = std::shared_ptr<AppState>(&state, [](AppState*) {});
  AppHandle app{shared, nullptr, rt.executor(), runtime::system_clock()};
  auto call = [&](const std::string& name, nlohmann::json args) {
    return test::call_command(app, name, std::move(args));
  };
  auto text_error = [](const CommandReply& r) { return r ? std::string("<ok>") : r.error().text(); };

  auto empty = call("mobile_user_list", nlohmann::json::object());
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, "[]") << "desktop accounts are never listed";

  auto mob = user("telefon", "Tel", "old", "mobile");
  exec("UPDATE users SET created_at = '2020-01-02 00:00:00' WHERE id = ?1", mob);
  auto older = user("eski", "Eski", "pw", "mobile");
  exec("UPDATE users SET created_at = '2020-01-01 00:00:00', mobile_role = NULL WHERE id = ?1", older);
  auto listed = call("mobile_user_list", nlohmann::json::object());
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(nlohmann::json::parse(*listed),
            nlohmann::json::parse(
                R"([{"id":)" + std::to_string(older) +
                R"(,"username":"eski","display_name":"Eski","role":null,"scoped_educator_uuid":null,"can_start_early":false,"flow_scope":"planned","name_display":"masked"},)"
                R"({"id":)" + std::to_string(mob) +
                R"(,"username":"telefon","display_name":"Tel","role":"viewer","scoped_educator_uuid":null,"can_start_early":false,"flow_scope":"planned","name_display":"masked"}])"));
  EXPECT_EQ(listed->find("password"), std::string::npos);

  auto perms = [&](std::int64_t id) {
    return nlohmann::json{{"userId", id},        {"role", "manager"},     {"scopedEducatorUuid", "edu-1"},
                          {"canStartEarly", true}, {"flowScope", "all"}, {"nameDisplay", "plain"}};
  };
  auto stored_perms = [&](std::int64_t id) {
    return *test::value_or_fail(conn()->query_value<std::string>(
        "SELECT coalesce(mobile_role,'-') || '|' || coalesce(scoped_educator_uuid,'-') || '|' || can_start_early || "
        "'|' || flow_scope || '|' || name_display FROM users WHERE id = ?1",
        id));
  };
  audits();
  struct Refused {
    std::string name;
    nlohmann::json args;
    std::string error_start;
  };
  auto with = [&](std::int64_t id, const char* key, nlohmann::json v) {
    auto a = perms(id);
    a[key] = std::move(v);
    return a;
  };
  auto without = [&](const char* key) {
    auto a = perms(mob);
    a.erase(key);
    return a;
  };
  for (const auto& c : std::vector<Refused>{
           {"desktop id", perms(desk), "user_not_found"},
           {"unknown id", perms(999), "user_not_found"},
           {"role case", with(999, "role", "Manager"), "invalid_role"},
           {"role admin", with(mob, "role", "admin"), "invalid_role"},
           {"student scope", with(mob, "scopedEducatorUuid", "stu-1"), "invalid_scoped_educator"},
           {"empty scope", with(mob, "scopedEducatorUuid", ""), "invalid_scoped_educator"},
           {"flow scope", with(mob, "flowScope", "ALL"), "db: "},
           {"name display", with(mob, "nameDisplay", "full"), "db: "},
           {"early as number", with(mob, "canStartEarly", 1), "Invalid args"},
           {"role missing", without("role"), "Invalid args"},
       }) {
    SCOPED_TRACE(c.name);
    auto r = call("mobile_user_update_permissions", c.args);
    ASSERT_FALSE(r);
    if (c.error_start == "Invalid args") {
      EXPECT_NE(r.error().text().find("mobile_user_update_permissions"), std::string::npos) << r.error();
    } else {
      EXPECT_TRUE(text_error(r).starts_with(c.error_start)) << r.error();
    }
    EXPECT_EQ(stored_perms(mob), "viewer|-|0|planned|masked");
    EXPECT_EQ(stored_perms(desk), "-|-|0|planned|masked");
  }
  EXPECT_TRUE(audits().empty()) << "failures are not audited";

  ASSERT_TRUE(call("mobile_user_update_permissions", perms(mob)));
  EXPECT_EQ(stored_perms(mob), "manager|edu-1|1|all|plain");
  auto cleared = perms(mob);
  cleared.erase("scopedEducatorUuid");
  ASSERT_TRUE(call("mobile_user_update_permissions", cleared));
  EXPECT_EQ(stored_perms(mob), "manager|-|1|all|plain") << "an absent scope stores null";
  auto a = audits();
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].event, "mobile.user_update_permissions");
  EXPECT_EQ(a[0].data, (nlohmann::json{{"id", mob}, {"role", "manager"}, {"scoped_educator_uuid", "edu-1"},
                                       {"can_start_early", true}, {"flow_scope", "all"}, {"name_display", "plain"}}));

  // A reset ends what the old password opened; the audit holds the id alone.
  exec("INSERT INTO web_sessions (token_hash, user_id, expires_at, user_agent) VALUES ('m1', ?1, '2999-01-01', 'mobile')",
       mob);
  exec("INSERT INTO web_sessions (token_hash, user_id, expires_at) VALUES ('d1', ?1, '2999-01-01')", desk);
  const auto desk_hash = stored_hash(desk);
  EXPECT_EQ(text_error(call("mobile_user_reset_password", {{"userId", desk}, {"newPassword", "x"}})), "user_not_found");
  EXPECT_EQ(stored_hash(desk), desk_hash);
  EXPECT_EQ(text_error(call("mobile_user_reset_password", {{"userId", mob}, {"newPassword", ""}})), "empty_password");
  ASSERT_TRUE(call("mobile_user_reset_password", {{"userId", mob}, {"newPassword", "yeni-şifre"}}));
  EXPECT_EQ(verify_password("yeni-şifre", stored_hash(mob)), true);
  EXPECT_EQ(verify_password("old", stored_hash(mob)), false);
  auto sessions = [&](std::int64_t id) {
    return *test::value_or_fail(
        conn()->query_value<std::int64_t>("SELECT count(*) FROM web_sessions WHERE user_id = ?1", id));
  };
  EXPECT_EQ(sessions(mob), 0);
  EXPECT_EQ(sessions(desk), 1);
  a = audits();
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].event, "mobile.user_reset_password");
  EXPECT_EQ(a[0].data, (nlohmann::json{{"id", mob}}));

  EXPECT_EQ(text_error(call("mobile_user_delete", {{"userId", desk}})), "user_not_found");
  ASSERT_TRUE(call("mobile_user_delete", {{"userId", older}}));
  EXPECT_EQ(text_error(call("mobile_user_delete", {{"userId", older}})), "user_not_found");
  EXPECT_EQ(sessions(desk), 1);
  a = audits();
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].event, "mobile.user_delete");
  EXPECT_EQ(a[0].data, (nlohmann::json{{"id", older}}));

  AppState no_pool;
  auto no_pool_shared = std::shared_ptr<AppState>(&no_pool, [](AppState*) {});
  app = AppHandle{no_pool_shared, nullptr, rt.executor(), runtime::system_clock()};
  EXPECT_EQ(text_error(call("mobile_user_list", nlohmann::json::object())), "pool_unavailable");
  EXPECT_EQ(text_error(call("mobile_user_delete", {{"userId", mob}})), "pool_unavailable");
  rt.shutdown();
}

// ---- auto-login at start ---------------------------------------------------------------

TEST_F(Login, AutoLoginOutcomes) {
  test::LogCapture logs("info");
  auto desk = user("ayse", "Ayşe", "pw");
  auto mob = user("mobil", "Mobil", "pw", "mobile");
  auto run = [&] { return test::run_async(run_local_auto_login(state, pool_, kLoginKey)); };
  auto store = [&](std::int64_t id, const std::string& password, const config::Key32& key) {
    auto sealed = db::encrypt_secret(key, password);
    ASSERT_TRUE(db::store_auto_login(*conn(), id, *sealed));
  };
  auto cleared = [&] {
    auto row = stored_auto_login();
    return !row.user_id && !row.password_enc && !row.password_nonce;
  };

  EXPECT_TRUE(std::holds_alternative<auto_login::None>(run()));
  EXPECT_TRUE(audits().empty());
  EXPECT_TRUE(logs.lines().empty());

  store(desk, "pw", kLoginKey);
  exec("UPDATE app_settings SET auto_login_password_nonce = NULL");
  EXPECT_TRUE(std::holds_alternative<auto_login::None>(run()));
  EXPECT_TRUE(cleared());

  struct Case {
    std::int64_t id;
    std::string password;
    config::Key32 key;
    std::string reason;
  };
  exec("INSERT INTO users (id, username, display_name, password_hash) VALUES (99, 'x', 'x', 'x')");
  // A password sealed under another master key is reported and kept: that key may come back.
  store(desk, "pw", config::Key32{});
  const auto before = stored_auto_login();
  EXPECT_TRUE(std::holds_alternative<auto_login::Unopenable>(run()));
  EXPECT_EQ(stored_auto_login().password_enc, before.password_enc);
  EXPECT_EQ(stored_auto_login().user_id, desk);
  {
    auto a = audits();
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].event, "user.auto_login_failure");
    EXPECT_EQ(a[0].data, (nlohmann::json{{"reason", "decrypt_error"}}));
    EXPECT_EQ(logs.count("bootstrap: auto-login kept, reason=decrypt_error"), 1u);
    EXPECT_EQ(logs.count("auto-login cleared"), 0u);
  }

  for (const auto& c : std::vector<Case>{{desk, "\xff\xfe", kLoginKey, "decrypt_error"},
                                         {99, "pw", kLoginKey, "user_missing"},
                                         {mob, "pw", kLoginKey, "wrong_channel"},
                                         {desk, "wrong", kLoginKey, "password_mismatch"}}) {
    store(c.id, c.password, c.key);
    if (c.reason == "user_missing") {
      // A stale id, as an older file without the foreign key could hold it.
      ASSERT_TRUE(conn()->execute_batch(
          "PRAGMA foreign_keys = OFF; DELETE FROM users WHERE id = 99; PRAGMA foreign_keys = ON;"));
    }
    auto out = run();
    auto* got = std::get_if<auto_login::Cleared>(&out);
    ASSERT_TRUE(got) << c.reason;
    EXPECT_EQ(got->reason, c.reason);
    EXPECT_TRUE(cleared()) << c.reason;
    auto a = audits();
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].event, "user.auto_login_failure");
    EXPECT_EQ(a[0].data, (nlohmann::json{{"reason", c.reason}}));
    EXPECT_EQ(logs.count("bootstrap: auto-login cleared, reason=" + c.reason), 1u);
  }
  EXPECT_FALSE(state.local_session->has_value());

  store(desk, "pw", kLoginKey);
  auto out = run();
  ASSERT_TRUE(std::holds_alternative<auto_login::SignedIn>(out));
  auto session = state.local_session->get();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->user_id, desk);
  EXPECT_EQ(session->username, "ayse") << "the start-up keeps the login name";
  auto a = audits();
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].event, "user.auto_login_success");
  EXPECT_EQ(a[0].data, (nlohmann::json{{"id", desk}, {"username", "ayse"}}));
  EXPECT_EQ(logs.count("bootstrap: auto-login succeeded for user ayse"), 1u);
  EXPECT_TRUE(stored_hash(desk).starts_with(fmt::format("$pbkdf2-sha256$i={},", test::kCheapPasswordRounds)))
      << "the auto-login also upgrades";
  EXPECT_FALSE(cleared()) << "a working auto-login stays stored";

  exec("ALTER TABLE app_settings RENAME COLUMN auto_login_user_id TO gone");
  auto err = run();
  ASSERT_TRUE(std::holds_alternative<auto_login::Error>(err));
  EXPECT_EQ(logs.count("bootstrap: auto-login attempt errored: "), 1u);
}

// ---- boot state ------------------------------------------------------------------------

TEST_F(Login, BootStatesFromTheDatabase) {
  const auto queries = database_startup_queries();
  AppState s;
  auto ask = [&] { return test::run_async(compute_startup_state(s, queries)); };
  EXPECT_EQ(*ask(), StartupState::loading);
  s.pool->set(pool_);
  EXPECT_EQ(*ask(), StartupState::needs_setup);
  exec("INSERT INTO credentials (id, server_url, username, password_cipher, password_nonce) "
       "VALUES (1, 'http://10.0.0.5', 'admin', X'0102', X'0304')");
  ASSERT_TRUE(accounts::set_tenant(pool(), " \t "));
  s.local_session->set(LocalSession{"x", 1});
  EXPECT_EQ(*ask(), StartupState::needs_setup) << "a blank tenant needs setup even with a session";
  ASSERT_TRUE(accounts::set_tenant(pool(), "kurum-1"));
  EXPECT_EQ(*ask(), StartupState::needs_local_user) << "no users, whatever the session says";
  user("ayse", "Ayşe", "pw");
  s.local_session->take();
  EXPECT_EQ(*ask(), StartupState::locked);
  s.local_session->set(LocalSession{"Ayşe", 1});
  EXPECT_EQ(*ask(), StartupState::ready);
  exec("ALTER TABLE users RENAME TO users_gone");
  auto broken = ask();
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("db: ")) << broken.error();
}

// ---- client mode -----------------------------------------------------------------------

struct FakePort : client_runtime::HubLoginPort {
  std::string base = "http://127.0.0.1:1";
  std::expected<net::HttpResponse, net::HttpError> reply;
  std::string posted_url, posted_body;
  std::optional<std::string> token;
  client_runtime::ClientConfig config;
  std::filesystem::path data_dir;
  int saves = 0;
  std::optional<std::expected<void, std::string>> wecos, bkds;

  std::string hub_url() const override { return base; }
  std::expected<net::HttpResponse, net::HttpError> post_json(const std::string& url, const std::string& body) override {
    posted_url = url;
    posted_body = body;
    return reply;
  }
  void set_session_token(std::string t) override { token = std::move(t); }
  std::expected<void, std::string> edit_config(const ConfigEdit& f) override {
    ++saves;
    return f(config, data_dir);
  }
  config::Key32 token_key() const override { return kLoginKey; }
  std::optional<std::expected<void, std::string>> hand_over_pending_wecos() override { return std::exchange(wecos, {}); }
  std::optional<std::expected<void, std::string>> hand_over_pending_bkds() override { return std::exchange(bkds, {}); }
  std::optional<std::string> remembered_username() const override { return config.remembered_username; }
};

net::HttpResponse answer(long status, std::string body, net::Headers headers = {}) {
  net::HttpResponse r;
  r.status = status;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

TEST(HubLogin, StatusesCookiesAndAnswers) {
  test::TempDir dir;
  FakePort port;
  port.data_dir = dir.path();
  const net::Headers cookies{{"Set-Cookie", "other=1; Path=/"}, {"set-cookie", "quorel_session=abc; HttpOnly; Path=/"}};
  auto run = [&](net::HttpResponse r, bool remember = true, bool auto_login = false) {
    port.reply = std::move(r);
    return hub_login(port, LocalLoginArgs{" Ayşe ", "pw", remember, auto_login});
  };

  port.reply = std::unexpected(net::HttpError{net::HttpErrorKind::connect, "refused"});
  EXPECT_EQ(hub_login(port, LocalLoginArgs{"a", "b", false, false}).error(), "network_error");
  struct Case {
    net::HttpResponse reply;
    std::string error;
  };
  for (const auto& c : std::vector<Case>{{answer(429, "", cookies), "rate_limited"},
                                         {answer(401, "", cookies), "invalid_credentials"},
                                         {answer(500, R"({"error":"db_error"})"), "db_error"},
                                         {answer(500, "oops"), "http_500"},
                                         {answer(503, R"({"error":5})"), "http_503"},
                                         {answer(200, R"({"user_id":1})"), "invalid_response"},
                                         {answer(200, R"({"user_id":1.5})", cookies), "invalid_response"},
                                         {answer(200, R"({"user_id":"1"})", cookies), "invalid_response"},
                                         {answer(200, R"({"user_id":9223372036854775808})", cookies), "invalid_response"},
                                         {answer(200, "not json", cookies), "invalid_response"}}) {
    auto r = run(c.reply);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_FALSE(port.token) << "no refusal sets a token";
  EXPECT_EQ(port.saves, 0);

  port.wecos = std::expected<void, std::string>(std::unexpected(std::string("hub down")));
  auto ok = run(answer(200, R"({"user_id":-4})", cookies), true, false);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(port.posted_url, "http://127.0.0.1:1/api/login");
  EXPECT_EQ(port.posted_body, R"({"username":" Ayşe ","password":"pw","remember":false})")
      << "the hub's remember carries the auto-login flag";
  EXPECT_EQ(port.token, "abc");
  EXPECT_EQ(ok->id, -4);
  EXPECT_EQ(ok->username, "") << "a missing username reads as empty";
  EXPECT_EQ(ok->remembered_username, "Ayşe");
  EXPECT_FALSE(port.config.persist_session);
  EXPECT_FALSE(port.config.session_token_enc);
  EXPECT_EQ(port.config.cached_user_id, -4);
  EXPECT_TRUE(std::filesystem::exists(dir / "client.json"));
  EXPECT_FALSE(port.wecos) << "the pending session was taken even though the hand-over failed";

  auto persisted = run(answer(200, R"({"user_id":7,"username":"ayse"})", cookies), false, true);
  ASSERT_TRUE(persisted);
  EXPECT_TRUE(port.config.persist_session);
  EXPECT_EQ(client_runtime::decrypt_hub_session_token(port.config, kLoginKey), "abc");
  EXPECT_EQ(persisted->username, "ayse");
}

}  // namespace
