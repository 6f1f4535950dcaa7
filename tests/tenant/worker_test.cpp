#include "cloud/endpoints.hpp"
#include "cloud/worker.hpp"
#include "tenant/tenant_fixture.hpp"

#include <gtest/gtest.h>

using namespace quorel;
using namespace std::chrono_literals;
using fakes::FakeResponse;

namespace {

class Provision : public test::TenantTest {
 protected:
  std::expected<std::pair<std::string, std::string>, std::string> provision(
      const std::string& tenant, std::string base = {}, std::expected<config::Key32, std::string> key = test::kServiceKey,
      std::chrono::milliseconds timeout = cloud::kWorkerRequestTimeout) {
    if (base.empty()) base = worker.base_url();
    return test::run_async(cloud::provision_tenant_in_worker(shared_pool(), base, tenant, key, timeout));
  }
};

}  // namespace

TEST_F(Provision, SignedPutIsVerifiedByTheWorkerAndTheAddressesAreStored) {
  const std::string tenant = "Özel Ayşe Okulu";
  worker.accept_tenant(tenant);
  auto r = provision(tenant);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, std::make_pair(std::string(test::kRelay), std::string(test::kPresence)));

  auto got = worker.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].signature_ok);
  EXPECT_EQ(got[0].path, "/tenants/%C3%96zel%20Ay%C5%9Fe%20Okulu/config");
  EXPECT_EQ(got[0].x_tenant, "%C3%96zel%20Ay%C5%9Fe%20Okulu");
  EXPECT_EQ(got[0].body, R"({"relay_url":"wss://relay.test/ws","presence_url":"wss://presence.test/ws"})");
  EXPECT_EQ(got[0].content_type, "application/json");

  auto s = settings();
  EXPECT_EQ(s.relay_url, std::optional<std::string>(test::kRelay));
  EXPECT_EQ(s.presence_url, std::optional<std::string>(test::kPresence));
}

TEST_F(Provision, TrailingSlashesOfTheBaseLeaveOneSlashBeforeTenants) {
  worker.accept_tenant("Okul");
  auto r = provision("Okul", worker.base_url() + "///");
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(worker.received().size(), 1u);
  EXPECT_EQ(worker.http().requests()[0].target, "/tenants/Okul/config");
}

TEST_F(Provision, BuiltInDefaultsAreSentAndStoredWhenTheEnvironmentIsUnset) {
  test::ScopedEnv relay("QUOREL_RELAY_URL", std::nullopt);
  test::ScopedEnv presence("QUOREL_PRESENCE_URL", std::nullopt);
  worker.accept_tenant("Okul");
  ASSERT_TRUE(provision("Okul"));
  EXPECT_EQ(worker.received().at(0).body, R"({"relay_url":")" + std::string(cloud::kDefaultRelayUrl) +
                                              R"(","presence_url":")" + std::string(cloud::kDefaultPresenceUrl) + R"("})");
  EXPECT_EQ(settings().relay_url, std::optional<std::string>(cloud::kDefaultRelayUrl));
  EXPECT_EQ(settings().presence_url, std::optional<std::string>(cloud::kDefaultPresenceUrl));
}

// Each failure says, in the log's one language, what failed: a worker that answers 404 was reached
// and found no such address; only a worker that cannot be reached is out of reach.
TEST_F(Provision, EveryFailureSaysWhatFailedAndLeavesTheSettingsUnchanged) {
  worker.accept_tenant("Okul");
  const std::string config_url = worker.base_url() + "/tenants/Okul/config";
  struct Case {
    const char* name;
    std::vector<FakeResponse> script;
    std::string error;
  };
  auto empty204 = FakeResponse::json("", 204);
  const std::vector<Case> cases = {
      {"404", {FakeResponse::json("Not Found", 404)},
       "worker hizmetinde kurumun ayar adresi bulunamadı (404, " + config_url + "): Not Found"},
      {"404 without a body", {FakeResponse::json("", 404)},
       "worker hizmetinde kurumun ayar adresi bulunamadı (404, " + config_url + ")"},
      {"429", {FakeResponse::json("{}", 429)}, "worker hizmeti çok sık istek geldiği için isteği geri çevirdi (429)"},
      {"204 is no acceptance", {empty204}, "worker hizmeti isteği kabul etmedi (durum 204)"},
      {"409 is a server error", {FakeResponse::json(R"({"e":1})", 409)},
       R"(worker hizmeti isteği kabul etmedi (durum 409): {"e":1})"},
      {"201 is no acceptance", {FakeResponse::json("created", 201)}, "worker hizmeti isteği kabul etmedi (durum 201): created"},
      {"500", {FakeResponse::json("boom", 500)}, "worker hizmeti isteği kabul etmedi (durum 500): boom"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    worker.script(c.script);
    auto r = provision("Okul");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_FALSE(settings().relay_url);
    EXPECT_FALSE(settings().presence_url);
  }

  // A wrong key: the worker refuses the signature.
  config::Key32 other = test::kServiceKey;
  other[0] ^= 1;
  auto refused = provision("Okul", {}, other);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "worker hizmeti isteğin imzasını kabul etmedi (401)");
  EXPECT_FALSE(worker.received().back().signature_ok);

  const auto closed = test::closed_url();
  auto unreachable = provision("Okul", closed);
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().starts_with("worker hizmetine ulaşılamadı (" + closed + "/tenants/Okul/config): "))
      << unreachable.error();
  EXPECT_FALSE(settings().relay_url);
}

TEST_F(Provision, AWorkerThatNeverAnswersTimesOut) {
  worker.accept_tenant("Okul");
  FakeResponse hang;
  hang.hang = true;
  worker.script({hang});
  auto started = std::chrono::steady_clock::now();
  auto r = provision("Okul", {}, test::kServiceKey, 500ms);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("worker hizmetine ulaşılamadı (")) << r.error();
  EXPECT_LT(std::chrono::steady_clock::now() - started, test::scaled(10s));
  EXPECT_FALSE(settings().relay_url);
}

TEST_F(Provision, NothingIsSentWithoutTenantOrKey) {
  worker.accept_tenant("Okul");
  EXPECT_EQ(provision("").error(), "kurum adı boş; worker hizmetine kayıt gönderilmedi");
  auto no_key = provision("Okul", {}, std::unexpected(std::string("not configured")));
  ASSERT_FALSE(no_key);
  EXPECT_EQ(no_key.error(), "worker isteği imzalanamadı: not configured");
  EXPECT_EQ(worker.count(), 0u);
}

TEST_F(Provision, SharedStepSkipsTheWorkerWhenBothAddressesAreKnownAndLogsAFailure) {
  worker.accept_tenant("Okul");
  store_addresses();
  auto known = test::run_async(cloud::provision_when_missing(shared_pool(), settings(), "Okul", test::kServiceKey));
  ASSERT_TRUE(known);
  EXPECT_EQ(known->relay_url, std::optional<std::string>("wss://relay.old"));
  EXPECT_EQ(worker.count(), 0u);

  auto none = accounts::update_service_urls(pool(), std::string("wss://relay.old"), std::nullopt);
  ASSERT_TRUE(none);
  test::LogCapture log("warn");
  worker.script({FakeResponse::json("down", 503)});
  auto failed = test::run_async(cloud::provision_when_missing(shared_pool(), settings(), "Okul", test::kServiceKey));
  ASSERT_TRUE(failed) << "a failed provisioning is not an error";
  EXPECT_FALSE(failed->presence_url);
  EXPECT_EQ(log.count("kurum worker hizmetine kaydedilemedi: worker hizmeti isteği kabul etmedi (durum 503): down; "
                      "röle ve varlık adresleri boş kaldı, kayıt sonra yeniden denenecek"),
            1u);

  auto done = test::run_async(cloud::provision_when_missing(shared_pool(), settings(), "Okul", test::kServiceKey));
  ASSERT_TRUE(done);
  EXPECT_EQ(done->relay_url, std::optional<std::string>(test::kRelay));
  EXPECT_EQ(done->presence_url, std::optional<std::string>(test::kPresence));
}
