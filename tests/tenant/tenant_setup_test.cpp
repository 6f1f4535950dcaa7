#include "db/secrets.hpp"
#include "cloud/tenant_setup.hpp"
#include "tenant/tenant_fixture.hpp"
#include "zuv/client.hpp"

#include <gtest/gtest.h>

using namespace quorel;
using namespace std::chrono_literals;
using fakes::FakeResponse;
using fakes::FakeTenantCheckServer;
using cloud::SetupArgs;

namespace {

class Setup : public test::TenantTest {
 protected:
  SetupArgs args() const {
    SetupArgs a;
    a.server_url = zuv.base_url();
    a.username = zuv.username();
    a.password = zuv.password();
    return a;
  }

  cloud::SetupResult setup(SetupArgs a) {
    cloud::SetupEnv env;
    env.clock = clock;
    env.signing_key = test::kServiceKey;
    return test::run_async(cloud::setup_zuv_credentials(shared_pool(), test::kMasterKey, std::move(a), std::move(env)),
                           60s);
  }

  std::string stored_password() {
    auto row = credentials();
    if (!row) return "<none>";
    auto open = db::decrypt_secret_text(test::kMasterKey, db::SealedSecret{row->password_cipher, row->password_nonce});
    return open ? *open : "<sealed badly>";
  }

  void expect_nothing_stored() {
    EXPECT_FALSE(credentials());
    EXPECT_EQ(settings().tenant, "");
    EXPECT_EQ(worker.count(), 0u);
  }

  static std::string text_of(const cloud::SetupResult& r) { return r ? "<ok " + r->second + ">" : r.error(); }
};

}  // namespace

TEST(TenantLabel, InstitutionCodeFromUserName) {
  struct Case {
    std::string username;
    std::optional<std::string> code;
  } cases[] = {
      {"99912345-okul", "99912345"},
      {"99912345-x", "99912345"},
      {"99912345-", std::nullopt},
      {"99912345", std::nullopt},
      {"999123456-okul", std::nullopt},
      {"9991234-okul", std::nullopt},
      {"12345678-okul", std::nullopt},
      {"9991234a-okul", std::nullopt},
      {"999-2345-okul", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(cloud::kurum_kodu_from_username(c.username), c.code) << c.username;
}

TEST(TenantLabel, CodedLabelIsCutAt128CharactersNeverInsideOne) {
  EXPECT_EQ(cloud::coded_tenant_label("99912345", "Okul"), "99912345 - Okul");
  const std::string long_name(200, 'a');
  auto cut = cloud::coded_tenant_label("99912345", long_name);
  EXPECT_EQ(cut, "99912345 - " + std::string(117, 'a'));
  std::string turkish;
  for (int i = 0; i < 100; ++i) turkish += "ş";  // two bytes each
  auto t = cloud::coded_tenant_label("99912345", turkish);
  EXPECT_EQ(t, "99912345 - " + turkish) << "fits: 11 + 100 characters";
  std::string more;
  for (int i = 0; i < 150; ++i) more += "ğ";
  auto m = cloud::coded_tenant_label("99912345", more);
  EXPECT_EQ(m.size(), 11u + 117u * 2u);
  EXPECT_EQ(m.substr(m.size() - 2), "ğ");
  // A code that alone fills the label.
  EXPECT_EQ(cloud::coded_tenant_label(std::string(130, '9'), "Okul"), std::string(128, '9'));
  EXPECT_EQ(cloud::coded_tenant_label(std::string(126, '9'), "Okul"), std::string(126, '9') + " -");
}

TEST(TenantLabel, MatchRule) {
  struct Case {
    std::string stored, label;
    bool ok;
  } cases[] = {
      {"", "Okul", true},
      {"Okul", "Okul", true},
      {"Okul", "99912345 - Okul", true},
      {"Okul", "99912345 - Okul - Şube", false},
      {"Okul", "okul", false},
      {"99912345 - Okul", "Okul", false},
      {"Okul", "Başka Okul", false},
  };
  for (const auto& c : cases) EXPECT_EQ(cloud::check_tenant_match(c.stored, c.label).has_value(), c.ok) << c.label;
  EXPECT_EQ(cloud::check_tenant_match("Okul \"A\"", "Ayşe").error(),
            R"(tenant_mismatch:{"existing":"Okul \"A\"","new":"Ayşe"})");
}

TEST_F(Setup, FreshInstallBindsThroughSignInLookupAndProvisioning) {
  zuv.set_account(7, "  Deneme  Kurumu \t");
  worker.accept_tenant("Deneme  Kurumu");
  auto r = setup(args());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->second, "Deneme  Kurumu");

  // The lookup got the trimmed name and no institution code.
  ASSERT_EQ(check.queries().size(), 1u);
  EXPECT_EQ(check.queries()[0], (fakes::QueryPairs{{"tenant", "Deneme  Kurumu"}}));

  auto row = credentials();
  ASSERT_TRUE(row);
  EXPECT_EQ(row->username, zuv.username());
  EXPECT_EQ(row->server_url, zuv.base_url());
  EXPECT_EQ(row->password_nonce.size(), 12u);
  EXPECT_EQ(stored_password(), zuv.password());
  EXPECT_EQ(std::string(row->password_cipher.begin(), row->password_cipher.end()).find(zuv.password()),
            std::string::npos);

  auto s = settings();
  EXPECT_EQ(s.tenant, "Deneme  Kurumu");
  EXPECT_EQ(s.relay_url, std::optional<std::string>(test::kRelay));
  EXPECT_EQ(s.presence_url, std::optional<std::string>(test::kPresence));
  auto got = worker.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].signature_ok);
  EXPECT_EQ(got[0].path, "/tenants/Deneme%20%20Kurumu/config");

  // The client answered is signed in and can read the account by itself.
  auto tokens = r->first->tokens();
  EXPECT_TRUE(tokens.access && tokens.refresh);
  EXPECT_EQ(r->first->base_url(), zuv.base_url());
  EXPECT_TRUE(r->first->credentials());
}

TEST_F(Setup, LookupAnswersDecideTheLabel) {
  struct Case {
    const char* name;
    FakeResponse answer;
    std::string label;
  };
  const std::vector<Case> cases = {
      {"single uses the name alone", FakeTenantCheckServer::single("Tek Okul", "111"), "Tek Okul"},
      {"code match uses the coded name", FakeTenantCheckServer::kurum_kodu_match("Kodlu Okul", "99912345"),
       "99912345 - Kodlu Okul"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store_tenant("");
    check.set_answer(c.answer);
    worker.accept_tenant(c.label);
    auto r = setup(args());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->second, c.label);
    EXPECT_EQ(settings().tenant, c.label);
  }
}

TEST_F(Setup, UserNameWithInstitutionCodeSendsTheCode) {
  fakes::FakeZuvServer coded("99912345-okul", "parola");
  SetupArgs a;
  a.server_url = coded.base_url();
  a.username = "99912345-okul";
  a.password = "parola";
  worker.accept_tenant("Deneme Kurumu");
  ASSERT_TRUE(setup(a));
  ASSERT_EQ(check.queries().size(), 1u);
  EXPECT_EQ(check.queries()[0], (fakes::QueryPairs{{"tenant", "Deneme Kurumu"}, {"kurum_kodu", "99912345"}}));
}

TEST_F(Setup, PickerRoundBindsTheChosenInstitution) {
  check.set_answer(FakeTenantCheckServer::ambiguous(
      R"([{"adres":"Kadıköy","kurum_adi":"Deneme Kurumu","mernis_kodu":"111","x":1},
          {"kurum_adi":"Deneme Kurumu","mernis_kodu":"222","adres":"Çankaya"}])"));
  auto first = setup(args());
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(),
            R"(tenant_picker_required:[{"kurum_adi":"Deneme Kurumu","mernis_kodu":"111","adres":"Kadıköy"},)"
            R"({"kurum_adi":"Deneme Kurumu","mernis_kodu":"222","adres":"Çankaya"}])");
  expect_nothing_stored();

  worker.accept_tenant("222 - Deneme Kurumu");
  auto a = args();
  a.tenant_picker_choice = cloud::TenantPickerChoice{"Deneme Kurumu", "222"};
  auto second = setup(a);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->second, "222 - Deneme Kurumu");
  EXPECT_EQ(settings().tenant, "222 - Deneme Kurumu");
  EXPECT_EQ(check.count(), 1u) << "the second call does not ask the tenant-check service";
  EXPECT_EQ(zuv.count("GET", "/api/users/get-data/"), 1u) << "nor the account";
  EXPECT_TRUE(worker.received().at(0).signature_ok);
  EXPECT_EQ(worker.received().at(0).path, "/tenants/222%20-%20Deneme%20Kurumu/config");
}

TEST_F(Setup, SignInFailures) {
  zuv.set_login_status(401);
  EXPECT_EQ(text_of(setup(args())), "invalid_credentials");
  zuv.set_login_status(400);
  EXPECT_EQ(text_of(setup(args())), "invalid_credentials");
  zuv.set_login_status(500);
  EXPECT_EQ(text_of(setup(args())), "server error: status 500");
  EXPECT_EQ(zuv.login_count(), 3u) << "one attempt each: answers are not retried";
  EXPECT_TRUE(clock->pauses().empty());
  expect_nothing_stored();
  EXPECT_EQ(check.count(), 0u);

  auto a = args();
  a.server_url = test::closed_url();
  auto refused = setup(a);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("http:")) << refused.error();
  EXPECT_FALSE(refused.error().starts_with("http: ")) << "the client's text follows directly";
  EXPECT_EQ(clock->pauses(), (std::vector<std::chrono::milliseconds>{1s, 2s}));
  expect_nothing_stored();
}

TEST_F(Setup, AccountAndLookupFailures) {
  {
    test::LogCapture log("warn");
    zuv.script("/api/users/get-data/", {FakeResponse::json("{}", 503), FakeResponse::json("{}", 503),
                                        FakeResponse::json("{}", 503)});
    EXPECT_EQ(text_of(setup(args())), "zuv_rem_name_missing");
    EXPECT_EQ(log.count("zuv fetch_me failed: bad status 503"), 1u);
    EXPECT_EQ(clock->pauses(), (std::vector<std::chrono::milliseconds>{1s, 2s}));
  }
  for (std::optional<std::string> blank : {std::optional<std::string>(), std::optional<std::string>(" \u00a0 ")}) {
    zuv.set_account(7, blank);
    EXPECT_EQ(text_of(setup(args())), "zuv_rem_name_missing");
  }
  EXPECT_EQ(check.count(), 0u);

  zuv.set_account(7, "Okul");
  check.set_answer(FakeResponse::json("{}", 404));
  EXPECT_EQ(text_of(setup(args())), "tenant_check_unreachable");
  check.set_answer(FakeResponse::json(R"({"status":"single"})"));
  EXPECT_EQ(text_of(setup(args())), "tenant_check_unreachable");
  expect_nothing_stored();
}

TEST_F(Setup, BoundCopyKeepsItsInstitution) {
  store_tenant("Deneme Kurumu");
  worker.accept_tenant("Deneme Kurumu");
  check.set_answer(FakeTenantCheckServer::kurum_kodu_match("Deneme Kurumu", "99912345"));
  auto same = setup(args());
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(same->second, "Deneme Kurumu") << "the stored name is kept";
  EXPECT_EQ(settings().tenant, "Deneme Kurumu");

  // Another institution: refused before anything is written.
  auto before = credentials();
  check.set_answer(FakeTenantCheckServer::single("Başka Okul", "1"));
  auto other = setup(args());
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), R"(tenant_mismatch:{"existing":"Deneme Kurumu","new":"Başka Okul"})");
  EXPECT_EQ(credentials(), before) << "not even rewritten with a fresh nonce";
}

TEST_F(Setup, RefusedLabelStoresNoCredentials) {
  // The lookup finds nothing and the account's name is too long to be a tenant.
  zuv.set_account(7, std::string(129, 'x'));
  auto r = setup(args());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid tenant format");
  expect_nothing_stored();

  zuv.set_account(7, std::string(128, 'x'));
  worker.accept_tenant(std::string(128, 'x'));
  ASSERT_TRUE(setup(args()));
  EXPECT_EQ(settings().tenant, std::string(128, 'x'));
}

TEST_F(Setup, ProvisioningOnlyWhileAnAddressIsMissingAndNeverFatal) {
  worker.accept_tenant("Deneme Kurumu");
  store_addresses();
  ASSERT_TRUE(setup(args()));
  EXPECT_EQ(worker.count(), 0u);
  EXPECT_EQ(settings().relay_url, std::optional<std::string>("wss://relay.old"));

  ASSERT_TRUE(accounts::update_service_urls(pool(), std::nullopt, std::nullopt));
  test::ScopedEnv gone("QUOREL_WORKER_URL", test::closed_url());
  test::LogCapture log("warn");
  auto r = setup(args());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(log.count("kurum worker hizmetine kaydedilemedi: worker hizmetine ulaşılamadı ("), 1u);
  EXPECT_FALSE(settings().relay_url);
  EXPECT_FALSE(settings().presence_url);
  EXPECT_TRUE(credentials());
}

TEST_F(Setup, SecondSetupUpdatesTheRowInPlace) {
  worker.accept_tenant("Deneme Kurumu");
  ASSERT_TRUE(setup(args()));
  exec("UPDATE credentials SET created_at = '2020-01-01 00:00:00', updated_at = '2020-01-01 00:00:00'");
  auto first = credentials();

  fakes::FakeZuvServer moved(zuv.username(), "yeni-parola");
  auto a = args();
  a.server_url = moved.base_url();
  a.password = "yeni-parola";
  ASSERT_TRUE(setup(a));
  auto second = credentials();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->server_url, moved.base_url());
  EXPECT_NE(second->password_nonce, first->password_nonce);
  EXPECT_EQ(stored_password(), "yeni-parola");
  auto c = conn();
  EXPECT_EQ(c->query_value<std::string>("SELECT created_at FROM credentials WHERE id = 1").value(),
            std::optional<std::string>("2020-01-01 00:00:00"));
  EXPECT_NE(c->query_value<std::string>("SELECT updated_at FROM credentials WHERE id = 1").value(),
            std::optional<std::string>("2020-01-01 00:00:00"));
  EXPECT_EQ(c->query_value<std::int64_t>("SELECT count(*) FROM credentials").value(), std::optional<std::int64_t>(1));
}

// An empty password means "keep the stored one", and only for the account it was stored for.
TEST_F(Setup, AnEmptyPasswordReusesTheStoredOneOnlyForTheSameAddressAndUser) {
  zuv.set_account(7, "Deneme Kurumu");
  worker.accept_tenant("Deneme Kurumu");
  auto empty = args();
  empty.password.clear();
  EXPECT_EQ(text_of(setup(empty)), "invalid_credentials");  // nothing stored yet
  EXPECT_EQ(zuv.login_count(), 0u);
  expect_nothing_stored();

  ASSERT_TRUE(setup(args()));
  const auto logins = zuv.login_count();
  auto r = setup(empty);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(zuv.login_count(), logins + 1);
  EXPECT_EQ(stored_password(), zuv.password());

  for (auto other : {std::pair<std::string, std::string>{"http://127.0.0.1:9", zuv.username()},
                     std::pair<std::string, std::string>{zuv.base_url(), "baska"}}) {
    auto a = empty;
    a.server_url = other.first;
    a.username = other.second;
    EXPECT_EQ(text_of(setup(a)), "invalid_credentials") << other.first << " " << other.second;
  }
  EXPECT_EQ(zuv.login_count(), logins + 1);
  EXPECT_EQ(credentials()->server_url, zuv.base_url());
}
