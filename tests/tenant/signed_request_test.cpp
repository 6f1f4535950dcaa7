#include "cloud/signed_request.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace quorel;
using namespace std::chrono_literals;

namespace {

config::Key32 counting_key() {
  config::Key32 k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(i);
  return k;
}

std::chrono::system_clock::time_point at_2026_12_17_001616() {
  return std::chrono::sys_days{std::chrono::year{2026} / 12 / 17} + 16min + 16s + 250ms;
}

std::string header(const net::Headers& h, const std::string& name) {
  for (const auto& [k, v] : h)
    if (k == name) return v;
  return "<missing>";
}

}  // namespace

TEST(SignedRequest, SignatureMatchesAnIndependentlyComputedVector) {
  // Reference values computed outside the program (Python's hmac and hashlib).
  const std::string body = R"({"relay_url":"wss://r","presence_url":"wss://p"})";
  EXPECT_EQ(cloud::sign_worker_request(counting_key(), "PUT", "/tenants/Deneme%20Kurumu/config", "Deneme%20Kurumu",
                                         "2026-12-17T00:16:16+00:00", body),
            "428341cbe7285ae20af6b189146999441fc9aafd920d250e83056d66b6a8ccf7");
  EXPECT_EQ(cloud::sign_worker_request(counting_key(), "PUT", "/x", "t", "2026-12-17T00:16:16+00:00", ""),
            "9c7d47d5b732b5d4de4dc1983a742abc4aab01fc22b7d7d2d9b242485bce3383");
  // Every part is covered: changing any one changes the signature.
  auto base = cloud::sign_worker_request(counting_key(), "PUT", "/x", "t", "2026-12-17T00:16:16+00:00", "");
  EXPECT_NE(cloud::sign_worker_request(counting_key(), "POST", "/x", "t", "2026-12-17T00:16:16+00:00", ""), base);
  EXPECT_NE(cloud::sign_worker_request(counting_key(), "PUT", "/y", "t", "2026-12-17T00:16:16+00:00", ""), base);
  EXPECT_NE(cloud::sign_worker_request(counting_key(), "PUT", "/x", "u", "2026-12-17T00:16:16+00:00", ""), base);
  EXPECT_NE(cloud::sign_worker_request(counting_key(), "PUT", "/x", "t", "2026-12-17T00:16:17+00:00", ""), base);
  EXPECT_NE(cloud::sign_worker_request(counting_key(), "PUT", "/x", "t", "2026-12-17T00:16:16+00:00", " "), base);
}

TEST(SignedRequest, HeadersCarryTheEncodedTenantAndTheSigningTime) {
  auto client = cloud::screen_worker_client_new("http://127.0.0.1:1///", "Deneme Kurumu", counting_key());
  EXPECT_EQ(client.base_url, "http://127.0.0.1:1");
  const std::string body = R"({"relay_url":"wss://r","presence_url":"wss://p"})";
  auto h = cloud::screen_worker_signed_request(client, "PUT", "/tenants/Deneme%20Kurumu/config", body,
                                                 at_2026_12_17_001616());
  ASSERT_EQ(h.size(), 4u);
  EXPECT_EQ(header(h, "x-tenant"), "Deneme%20Kurumu");
  EXPECT_EQ(header(h, "x-timestamp"), "2026-12-17T00:16:16+00:00");
  EXPECT_EQ(header(h, "x-signature"), "428341cbe7285ae20af6b189146999441fc9aafd920d250e83056d66b6a8ccf7");
  EXPECT_EQ(header(h, "content-type"), "application/json");
}

TEST(SignedRequest, TenantEncodingKeepsOnlyUnreservedBytes) {
  struct Case {
    std::string tenant, encoded;
  } cases[] = {
      {"Okul", "Okul"},
      {"A-Z.a_z~09", "A-Z.a_z~09"},
      {"Deneme Kurumu", "Deneme%20Kurumu"},
      {"ş", "%C5%9F"},
      {"İZMİR/Çankaya?x=1&y#", "%C4%B0ZM%C4%B0R%2F%C3%87ankaya%3Fx%3D1%26y%23"},
      {"12345678 - Okul", "12345678%20-%20Okul"},
  };
  for (const auto& c : cases) EXPECT_EQ(cloud::encode_tenant(c.tenant), c.encoded) << c.tenant;
}

TEST(SignedRequest, ErrorTexts) {
  using E = cloud::ScreenWorkerError;
  EXPECT_EQ(E{E::Http{"refused"}}.to_string(), "http: refused");
  EXPECT_EQ(E{E::Conflict{}}.to_string(), "conflict (409)");
  EXPECT_EQ(E{E::Unauthorized{}}.to_string(), "unauthorized (401)");
  EXPECT_EQ(E{E::RateLimited{}}.to_string(), "rate limited (429)");
  EXPECT_EQ(E{E::Server{"status 500: x"}}.to_string(), "server: status 500: x");
  EXPECT_EQ(E{E::ResponseParse{"eof"}}.to_string(), "response parse: eof");
}

TEST(SignedRequest, ServiceKeyIsReadFromTheEnvironmentThenTheKeyFileAndNeverMadeUp) {
  test::TempDir dir;
  const std::string hex_a(64, 'a');
  const std::string hex_b = "0102030405060708091011121314151617181920212223242526272829303132";
  const auto service_key = [&] {
    auto folder = config::open_key_folder(dir.path());
    EXPECT_TRUE(folder) << folder.error();
    return cloud::service_signing_key(**folder);
  };
  {
    test::ScopedEnv unset("QUOREL_SERVICE_KEY", std::nullopt);
    auto none = service_key();
    ASSERT_FALSE(none);
    EXPECT_NE(none.error().find("service key not configured"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "keys.json")) << "reading never writes";

    std::ofstream(dir / "keys.json") << R"({"db_key":")" << hex_a << R"(","service_key":")" << hex_b << R"("})";
    auto from_file = service_key();
    ASSERT_TRUE(from_file) << from_file.error();
    EXPECT_EQ((*from_file)[0], 0x01);
    EXPECT_EQ((*from_file)[31], 0x32);

    std::ofstream(dir / "keys.json") << R"({"service_key":"short"})";
    EXPECT_EQ(service_key().error(), "service_key in keys.json must be 64 hexadecimal characters");
  }
  {
    test::ScopedEnv set("QUOREL_SERVICE_KEY", hex_a);
    auto from_env = service_key();
    ASSERT_TRUE(from_env);
    EXPECT_EQ((*from_env)[0], 0xaa);
  }
  {
    test::ScopedEnv bad("QUOREL_SERVICE_KEY", "xyz");
    EXPECT_EQ(service_key().error(), "QUOREL_SERVICE_KEY must be 64 hexadecimal characters");
  }
}
