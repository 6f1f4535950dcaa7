#include "client_runtime/config.hpp"
#include "support/test_support.hpp"
#include "wire/json.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace quorel::client_runtime;
using quorel::test::TempDir;

namespace {
void put(const TempDir& dir, const std::string& text) {
  std::ofstream(dir / "client.json", std::ios::binary) << text;
}
std::string get(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}
quorel::config::Key32 master(std::uint8_t fill) {
  quorel::config::Key32 k;
  k.fill(fill);
  return k;
}
}  // namespace

TEST(ClientConfigFile, ThreeLoadOutcomes) {
  TempDir dir;
  EXPECT_TRUE(std::holds_alternative<NoClientConfig>(load_client_config(dir.path())));
  put(dir, R"({"mode":"client","hub_url":"x"})");
  auto loaded = load_client_config(dir.path());
  ASSERT_TRUE(std::holds_alternative<ClientConfig>(loaded));
  const auto& c = std::get<ClientConfig>(loaded);
  EXPECT_FALSE(c.persist_session);
  EXPECT_FALSE(c.session_token_enc);
  EXPECT_FALSE(c.cached_user_id);
  for (const char* bad : {R"({"mode":"Client","hub_url":"x"})", R"({"mode":"client","hub_url":"   "})",
                          R"({"mode":"client","hub_url":"x","persist_session":null})", R"({"mode":"client","hub_u)"}) {
    put(dir, bad);
    EXPECT_TRUE(std::holds_alternative<NeedsSetup>(load_client_config(dir.path()))) << bad;
  }
  put(dir, R"({"mode":"client","hub_url":"x","cached_username":null,"extra":1})");
  EXPECT_TRUE(std::holds_alternative<ClientConfig>(load_client_config(dir.path())));
}

TEST(ClientConfigFile, PrettyFormAndAtomicSave) {
  TempDir dir;
  ClientConfig c{"client", "http://hub:8080", std::nullopt, std::nullopt, false, std::nullopt, std::nullopt, std::nullopt};
  ASSERT_TRUE(save_client_config(dir.path() / "sub", c));
  EXPECT_EQ(get(dir.path() / "sub" / "client.json"),
            "{\n  \"mode\": \"client\",\n  \"hub_url\": \"http://hub:8080\",\n  \"persist_session\": false\n}");
  c.cached_user_id = 4;
  c.remembered_username = "ayşe";
  ASSERT_TRUE(save_client_config(dir.path() / "sub", c));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "sub" / "client.json.tmp"));
  EXPECT_EQ(get(dir.path() / "sub" / "client.json"),
            "{\n  \"mode\": \"client\",\n  \"hub_url\": \"http://hub:8080\",\n  \"persist_session\": false,\n"
            "  \"remembered_username\": \"ayşe\",\n  \"cached_user_id\": 4\n}");
}

TEST(ClientConfigFile, SessionTokenIsSealedUnderItsOwnKey) {
  auto key = client_sealing_key(master(7));
  EXPECT_NE(key, master(7));
  EXPECT_EQ(key, client_sealing_key(master(7)));
  EXPECT_NE(key, client_sealing_key(master(8)));
  ClientConfig c{"client", "h", std::nullopt, std::nullopt, true, std::nullopt, std::nullopt, std::nullopt};
  ASSERT_TRUE(store_session_token(c, key, "tok-123"));
  ASSERT_TRUE(c.session_token_enc && c.session_token_nonce);
  EXPECT_EQ(c.session_token_nonce->size(), 16u);  // base64 of 12 bytes
  EXPECT_EQ(c.session_token_enc->find("tok"), std::string::npos);
  EXPECT_EQ(decrypt_hub_session_token(c, key), "tok-123");
  EXPECT_FALSE(decrypt_hub_session_token(c, client_sealing_key(master(8))));
  auto damaged = c;
  (*damaged.session_token_enc)[0] = (*damaged.session_token_enc)[0] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(decrypt_hub_session_token(damaged, key));
  auto sealed_again = c;
  ASSERT_TRUE(store_session_token(sealed_again, key, "tok-123"));
  EXPECT_NE(sealed_again.session_token_nonce, c.session_token_nonce);  // fresh nonce every time
  ASSERT_TRUE(store_session_token(c, key, ""));
  EXPECT_FALSE(c.session_token_enc);
  EXPECT_FALSE(c.session_token_nonce);
  EXPECT_EQ(client_config_text(c).find("session_token"), std::string::npos);
}

TEST(ClientConfigFile, FetchResultAndEvaluateResult) {
  auto fetch = [](const nlohmann::json& v) {
    auto r = read_fetch_result(&v);
    return r ? std::to_string(r->status) + " " + r->body : r.error();
  };
  EXPECT_EQ(fetch(R"({"status":0,"error":"e"})"), "e");
  EXPECT_EQ(fetch(R"({"status":200})"), "200 ");
  EXPECT_EQ(fetch(R"({"status":70000,"body":""})"),
            "bad fetch result: invalid value: integer `70000`, expected u16 at line 1 column 15");
  EXPECT_EQ(fetch(nlohmann::json(5)), "evaluate returned non-string");
  EXPECT_EQ(read_fetch_result(nullptr).error(), "evaluate returned non-string");
  nlohmann::json s = "text";
  EXPECT_EQ(evaluate_result_string(&s).value(), "text");
  nlohmann::json n = 3;
  EXPECT_EQ(evaluate_result_string(&n).error(), "evaluate_beklenmedik_tip");
  EXPECT_EQ(evaluate_result_string(nullptr).error(), "evaluate_beklenmedik_tip");
}
