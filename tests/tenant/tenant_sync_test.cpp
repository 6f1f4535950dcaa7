#include "cloud/tenant_sync.hpp"
#include "tenant/tenant_fixture.hpp"
#include "zuv/client.hpp"

#include <gtest/gtest.h>

using namespace quorel;
using fakes::FakeResponse;

namespace {

class Sync : public test::TenantTest {
 protected:
  std::shared_ptr<zuv::ApiClient> client() {
    auto c = zuv::ApiClient::create(zuv.base_url());
    if (!c) throw std::runtime_error(c.error());
    c->set_credentials(zuv.username(), zuv.password());
    return std::make_shared<zuv::ApiClient>(std::move(*c));
  }
  std::expected<accounts::TenantConfig, std::string> sync() {
    return test::run_async(cloud::sync_tenant_from_api(shared_pool(), client(), test::kServiceKey));
  }
};

}  // namespace

TEST_F(Sync, TrimmedNameIsStoredAndProvisionedUnderItsEncodedPath) {
  zuv.set_account(7, "  Deneme Kurumu  ");
  worker.accept_tenant("Deneme Kurumu");
  auto r = sync();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->tenant, "Deneme Kurumu");
  EXPECT_EQ(r->relay_url, std::optional<std::string>(test::kRelay));
  EXPECT_EQ(r->presence_url, std::optional<std::string>(test::kPresence));
  EXPECT_EQ(settings().tenant, "Deneme Kurumu");
  auto got = worker.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].signature_ok);
  EXPECT_EQ(got[0].path, "/tenants/Deneme%20Kurumu/config");
}

TEST_F(Sync, RefusalsLeaveTheStoredTenantAndNeverReachTheWorker) {
  store_tenant("Eski Okul");
  struct Case {
    const char* name;
    std::optional<std::string> rem_name;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"null", std::nullopt, "tenant_missing"},
      {"blank", std::string("   "), "tenant_missing"},
      {"too long", std::string(129, 'x'), "invalid tenant format"},
      {"line feed", std::string("Okul\nİkinci"), "invalid tenant format"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zuv.set_account(7, c.rem_name);
    auto r = sync();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(settings().tenant, "Eski Okul");
  }
  zuv.script("/api/users/get-data/", {FakeResponse::json("down", 500)});
  EXPECT_EQ(sync().error(), "tenant_fetch_failed:bad status 500: down");
  EXPECT_EQ(worker.count(), 0u);
}

TEST_F(Sync, KnownAddressesSkipTheWorkerEvenForANewTenant) {
  store_tenant("Eski Okul");
  store_addresses();
  zuv.set_account(7, "Yeni Okul");
  worker.accept_tenant("Yeni Okul");
  auto r = sync();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->tenant, "Yeni Okul");
  EXPECT_EQ(worker.count(), 0u);
}

TEST_F(Sync, UnreachableWorkerStillAnswersTheSettings) {
  test::ScopedEnv gone("QUOREL_WORKER_URL", test::closed_url());
  test::LogCapture log("warn");
  auto r = sync();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->tenant, "Deneme Kurumu");
  EXPECT_FALSE(r->relay_url);
  EXPECT_FALSE(r->presence_url);
  EXPECT_EQ(log.count("kurum worker hizmetine kaydedilemedi: worker hizmetine ulaşılamadı ("), 1u);
}

// Length is counted in characters, not bytes; a tab is an ordinary character.
TEST_F(Sync, TenantFormatCountsCharacters) {
  std::string ss128, ss129;
  for (int i = 0; i < 128; ++i) ss128 += "ş";
  ss129 = ss128 + "x";
  struct Case {
    const char* name;
    std::string rem_name;
    std::optional<std::string> stored;  // nullopt: refused as "invalid tenant format"
  };
  const std::vector<Case> cases = {
      {"128 two-byte letters", ss128, ss128},
      {"129 characters", ss129, std::nullopt},
      {"tab inside", "Okul\tİki", std::string("Okul\tİki")},
      {"carriage return inside", "Okul\rİki", std::nullopt},
  };
  store_addresses();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store_tenant("Eski Okul");
    zuv.set_account(7, c.rem_name);
    auto r = sync();
    if (c.stored) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->tenant, *c.stored);
      EXPECT_EQ(settings().tenant, *c.stored);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "invalid tenant format");
      EXPECT_EQ(settings().tenant, "Eski Okul");
    }
  }
}

TEST_F(Sync, FetchFailuresCarryTheClientsTextAfterThePrefix) {
  zuv.script("/api/users/get-data/", {FakeResponse::json("x", 404)});
  EXPECT_EQ(sync().error(), "tenant_fetch_failed:bad status 404: x");
  zuv.script("/api/users/get-data/", {FakeResponse::json(R"({"username":"a","rem_name":"Okul"})")});
  auto no_id = sync();
  ASSERT_FALSE(no_id);
  EXPECT_TRUE(no_id.error().starts_with("tenant_fetch_failed:http: ")) << no_id.error();
  EXPECT_EQ(worker.count(), 0u);
}

TEST_F(Sync, OneMissingAddressIsEnoughToProvision) {
  auto half = accounts::update_service_urls(pool(), std::string("wss://relay.old"), std::nullopt);
  ASSERT_TRUE(half) << half.error().to_string();
  zuv.set_account(7, "Deneme Kurumu");
  worker.accept_tenant("Deneme Kurumu");
  auto r = sync();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(worker.count(), 1u);
  EXPECT_EQ(r->presence_url, std::optional<std::string>(test::kPresence));
}
