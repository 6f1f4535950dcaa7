// The registration with the mobile service against a loopback service that checks the signature
// the way the real one would, on a real database file.
#include "audit/entry.hpp"
#include "commands/setup.hpp"
#include "core/app.hpp"
#include "core/state.hpp"
#include "db/pool.hpp"
#include "runtime/runtime.hpp"
#include "support/commands.hpp"
#include "db/queries/settings_rows.hpp"
#include "fakes/http_server.hpp"
#include "mobile/link.hpp"
#include "mobile/server_key.hpp"
#include "net/http_client.hpp"
#include "support/db.hpp"
#include "support/test_support.hpp"
#include "wire/json.hpp"
#include "wire/text.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

namespace quorel::mobile {
namespace {

config::Key32 link_key(std::uint8_t v) {
  config::Key32 k{};
  k.fill(v);
  return k;
}

const config::Key32 kMasterKey = link_key(0x31);
const config::Key32 kServiceKey = link_key(0x42);

std::string sha256_hex(std::string_view s) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(s.data(), s.size(), d, &n, EVP_sha256(), nullptr);
  return wire::hex_encode(d, n);
}

// The service's side: a request whose signature does not verify under the service key is refused.
bool signature_verifies(const fakes::FakeRequest& r) {
  auto msg = "POST\n/mobile/register\n" + r.headers.at("x-tenant") + "\n" + r.headers.at("x-timestamp") + "\n" +
             sha256_hex(r.body);
  return r.headers.at("x-signature") == hmac_sha256_hex(kServiceKey, msg);
}

std::string reply(std::string_view code, std::string_view presence = "wss://presence.test") {
  nlohmann::json j{{"code", code},
                   {"access_code", std::string("room-") + std::string(code)},
                   {"producer_jwt", std::string("jwt-") + std::string(code)},
                   {"relay_url", "wss://127.0.0.1:9"},
                   {"extra", 1}};
  j["presence_url"] = presence;
  return j.dump();
}

struct LinkFixture : ::testing::Test {
  test::TempDir dir;
  std::shared_ptr<db::Pool> pool = test::open_migrated_pool(dir / "q.db");
  fakes::FakeHttpServer service;
  net::HttpClient http;

  void set_tenant(const std::string& t) {
    ASSERT_TRUE(pool->execute("UPDATE app_settings SET tenant = ?1 WHERE id = 1", t));
  }
  std::optional<db::MobileLinkRow> stored() { return db::select_mobile_link(*pool).value(); }
  auto register_at(const std::string& base, const config::Key32& key = kServiceKey) {
    return register_mobile_link(base, *pool, kMasterKey, key, http);
  }
};

TEST_F(LinkFixture, SignedRegistrationStoresTheAnswer) {
  std::string next_code = "111111";
  service.on("POST", "/mobile/register", [&](const fakes::FakeRequest& r) {
    if (!signature_verifies(r)) return fakes::FakeResponse::json("{}", 401);
    return fakes::FakeResponse::json(reply(next_code));
  });
  struct Case {
    std::string tenant;
    std::string encoded;
  };
  for (const auto& c : {Case{"okul-1.A_b~", "okul-1.A_b~"}, Case{"Okul Çay", "Okul%20%C3%87ay"}}) {
    SCOPED_TRACE(c.tenant);
    set_tenant(c.tenant);
    service.clear_requests();
    auto info = register_at(service.base_url() + "///");
    ASSERT_TRUE(info) << info.error();
    ASSERT_EQ(service.request_count(), 1u) << "exactly one slash before the path";
    auto req = service.requests()[0];
    EXPECT_EQ(req.path, "/mobile/register");
    EXPECT_EQ(req.headers.at("x-tenant"), c.encoded);
    EXPECT_EQ(req.headers.at("content-type"), "application/json");
    auto key = load_mobile_e2e_key(*pool, kMasterKey).value();
    const auto pub_hex = wire::hex_encode(key.public_key.data(), key.public_key.size());
    const auto fp = mobile_key_fingerprint(key.public_key);
    EXPECT_EQ(req.body, R"({"server_pub_key":")" + pub_hex + R"(","server_pub_key_fingerprint":")" + fp +
                            R"(","tenant_label":")" + nlohmann::json(c.tenant).get<std::string>() + "\"}");
    EXPECT_EQ(info->install_code, "111111");
    EXPECT_TRUE(info->registered);
    EXPECT_EQ(info->tenant_label, c.tenant);
    EXPECT_TRUE(info->provision_url.starts_with(kProvisionPrefix));
    EXPECT_EQ(wire::write(*info).find("jwt-"), std::string::npos)
        << "the producer token never reaches the answer";
  }
  // A second registration replaces all five stored values.
  next_code = "222222";
  auto again = register_at(service.base_url());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(stored(), (db::MobileLinkRow{"room-222222", "jwt-222222", "wss://127.0.0.1:9", "wss://presence.test",
                                         "222222"}));
  EXPECT_EQ(again->access_code, "room-222222");
}

TEST_F(LinkFixture, FailuresKeepThePreviousLink) {
  set_tenant("okul");
  fakes::FakeResponse answer = fakes::FakeResponse::json(reply("111111"));
  service.on("POST", "/mobile/register", [&](const fakes::FakeRequest& r) {
    if (!signature_verifies(r)) return fakes::FakeResponse::json("{}", 401);
    return answer;
  });
  ASSERT_TRUE(register_at(service.base_url()));
  const auto before = stored();
  ASSERT_TRUE(before);

  auto missing_member = nlohmann::json::parse(reply("333333"));
  missing_member.erase("presence_url");
  struct Case {
    std::string name;
    fakes::FakeResponse answer;
    config::Key32 key;
    std::string base;
    std::string error_start;
  };
  const std::string base = service.base_url();
  std::vector<Case> cases{
      {"conflict", fakes::FakeResponse::json("{\"why\":\"taken\"}", 409), kServiceKey, base,
       "worker_register_failed: status 409"},
      {"server error", fakes::FakeResponse::json("{}", 500), kServiceKey, base, "worker_register_failed: status 500"},
      {"wrong service key", fakes::FakeResponse::json(reply("333333")), link_key(0x43), base,
       "worker_register_failed: status 401"},
      {"member missing", fakes::FakeResponse::json(missing_member.dump()), kServiceKey, base,
       "worker_register_failed: http: "},
      {"not json", fakes::FakeResponse::json("<html>"), kServiceKey, base, "worker_register_failed: http: "},
      {"plain http away from the loopback", fakes::FakeResponse::json(reply("333333")), kServiceKey,
       "http://mobile.example.invalid", "worker_register_failed: http: "},
      {"nobody listening", fakes::FakeResponse::json(reply("333333")), kServiceKey, "http://127.0.0.1:1",
       "worker_register_failed: http: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer = c.answer;
    auto r = register_at(c.base, c.key);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(c.error_start)) << r.error();
    EXPECT_EQ(r.error().find("jwt-"), std::string::npos);
    EXPECT_EQ(stored(), before);
  }
}

TEST_F(LinkFixture, StatusTextIsExact) {
  set_tenant("okul");
  service.on("POST", "/mobile/register", [](const fakes::FakeRequest&) { return fakes::FakeResponse::json("{}", 503); });
  auto r = register_at(service.base_url());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "worker_register_failed: status 503");
  EXPECT_FALSE(stored()) << "no row appears on a failed first registration";
}

// The commands over the same service: the pairing data before, after enabling and after a
// rotation, a refused rotation, and the removal.
TEST_F(LinkFixture, LinkCommands) {
  set_tenant("okul");
  ASSERT_TRUE(pool->execute(
      "INSERT INTO individuals (uuid, full_name, individual_type) VALUES ('e2', 'zeki', 2), ('e1', 'Ali', 2), "
      "('s1', 'Öğrenci', 1)"));
  runtime::Runtime rt(2);
  auto state = std::make_shared<core::AppState>();
  state->pool->set(pool);
  state->master_key->set(kMasterKey);
  auto [atx, arx] = runtime::unbounded_channel<audit::AuditEntry>();
  state->audit_sender->set(atx);
  core::AppHandle app{state, nullptr, rt.executor(), runtime::system_clock()};
  commands::SetupContext context;
  context.signing_key = kServiceKey;
  commands::install_setup_context(std::move(context));
  test::ScopedEnv mobile_url("QUOREL_MOBILE_URL", service.base_url());
  std::string next_code = "111111";
  int status = 200;
  service.on("POST", "/mobile/register", [&](const fakes::FakeRequest& r) {
    if (!signature_verifies(r)) return fakes::FakeResponse::json("{}", 401);
    return fakes::FakeResponse::json(reply(next_code), status);
  });
  auto call = [&](const std::string& name) { return test::call_command(app, name); };
  auto events = [&] {
    std::vector<std::string> out;
    while (auto e = arx.try_recv()) {
      EXPECT_EQ(e->data, nlohmann::json::object());
      out.push_back(e->event);
    }
    return out;
  };

  auto before = call("get_mobile_provisioning_info");
  ASSERT_TRUE(before) << before.error();
  auto b = nlohmann::json::parse(*before);
  EXPECT_EQ(b["registered"], false);
  for (const char* k : {"install_code", "access_code", "relay_url", "presence_url", "provision_url"}) {
    EXPECT_EQ(b[k], "") << k;
  }
  EXPECT_EQ(b["fingerprint"].get<std::string>().size(), 9u);
  EXPECT_EQ(b["server_pub_key_hex"].get<std::string>().size(), 64u);
  EXPECT_EQ(b["tenant_label"], "okul");

  auto enabled = call("mobile_enable");
  ASSERT_TRUE(enabled) << enabled.error();
  auto e = nlohmann::json::parse(*enabled);
  EXPECT_EQ(e["registered"], true);
  EXPECT_EQ(e["install_code"], "111111");
  EXPECT_TRUE(e["provision_url"].get<std::string>().starts_with(kProvisionPrefix));
  EXPECT_EQ(e["fingerprint"], b["fingerprint"]);
  EXPECT_EQ(*call("get_mobile_provisioning_info"), *enabled) << "the stored link answers the same record";

  status = 503;
  next_code = "999999";
  auto refused = call("mobile_rotate_pin");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "worker_register_failed: status 503");
  EXPECT_EQ(*call("get_mobile_provisioning_info"), *enabled);

  status = 200;
  next_code = "222222";
  auto rotated = call("mobile_rotate_pin");
  ASSERT_TRUE(rotated) << rotated.error();
  auto r = nlohmann::json::parse(*rotated);
  EXPECT_EQ(r["install_code"], "222222");
  EXPECT_EQ(r["access_code"], "room-222222");
  EXPECT_NE(r["provision_url"], e["provision_url"]);
  EXPECT_EQ(r["server_pub_key_hex"], e["server_pub_key_hex"]) << "the key pair is kept";

  ASSERT_EQ(call("mobile_disable").value_or("<error>"), "null");
  EXPECT_FALSE(stored());
  ASSERT_EQ(call("mobile_disable").value_or("<error>"), "null") << "disabling twice is no error";
  EXPECT_EQ(nlohmann::json::parse(*call("get_mobile_provisioning_info"))["server_pub_key_hex"],
            e["server_pub_key_hex"]);
  EXPECT_EQ(events(), (std::vector<std::string>{"mobile.enable", "mobile.rotate_pin", "mobile.disable",
                                                "mobile.disable"}));

  EXPECT_EQ(call("get_educators_for_mobile_scope").value_or("<error>"),
            R"({"educators":[{"uuid":"e1","display_name":"Ali"},{"uuid":"e2","display_name":"zeki"}]})");

  // Without a service key nothing is sent and the link stays as it was.
  commands::install_setup_context({});
  const auto sent = service.request_count();
  auto unkeyed = call("mobile_enable");
  ASSERT_FALSE(unkeyed);
  EXPECT_TRUE(unkeyed.error().text().starts_with("worker_register_failed: http: ")) << unkeyed.error();
  EXPECT_EQ(service.request_count(), sent);
  EXPECT_FALSE(stored());

  auto bare = std::make_shared<core::AppState>();
  core::AppHandle no_pool{bare, nullptr, rt.executor(), runtime::system_clock()};
  for (const char* name : {"mobile_enable", "mobile_disable", "get_mobile_provisioning_info"}) {
    EXPECT_EQ(test::call_command(no_pool, name).error().text(), "pool_unavailable") << name;
  }
  bare->pool->set(pool);
  EXPECT_EQ(test::call_command(no_pool, "mobile_enable").error().text(), "master_key_unavailable");
  rt.shutdown();
}

}  // namespace
}  // namespace quorel::mobile
