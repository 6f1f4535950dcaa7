#include "db/pool.hpp"
#include "plan_import/wecos_session.hpp"
#include "support/db.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

using namespace quorel;
using plan_import::load_stored_wecos_session;
using plan_import::store_wecos_session;
using plan_import::wecos_client_from_store;

namespace {

config::Key32 key_of(std::uint8_t b) {
  config::Key32 k;
  k.fill(b);
  return k;
}

}  // namespace

TEST(WecosSession, StoresSealedAndOpensWithTheSameKey) {
  test::TempDir dir;
  auto pool = test::open_migrated_pool(dir / "q.db");
  auto key = key_of(7);
  EXPECT_EQ(load_stored_wecos_session(*pool, key).error(), "WEÇOS oturumu yok");
  EXPECT_EQ(wecos_client_from_store(*pool, key, "https://w").error(), "WEÇOS oturumu yok");

  ASSERT_TRUE(store_wecos_session(*pool, key, "ilk-oturum", "K1"));
  auto conn = *pool->acquire();
  auto first_nonce = *conn->query_value<db::Blob>("SELECT wecos_user_nonce FROM wecos_session");
  ASSERT_TRUE(store_wecos_session(*pool, key, "ikinci-oturum", ""));
  EXPECT_EQ(*conn->query_value<std::int64_t>("SELECT COUNT(*) FROM wecos_session"), 1);
  EXPECT_NE(*conn->query_value<db::Blob>("SELECT wecos_user_nonce FROM wecos_session"), first_nonce);
  EXPECT_EQ(*conn->query_value<std::int64_t>("SELECT instr(wecos_user_cipher, 'ikinci') FROM wecos_session"), 0);
  EXPECT_EQ(*conn->query_value<std::string>("SELECT tc_no FROM wecos_session"), "");

  auto loaded = load_stored_wecos_session(*pool, key);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->wecos_user, "ikinci-oturum");
  EXPECT_EQ(loaded->krm_kod, "");
  auto client = wecos_client_from_store(*pool, key, "https://w/");
  ASSERT_TRUE(client) << client.error();
  EXPECT_EQ(client->cookie_header(), "krm_kod=; wecos_user=ikinci-oturum");

  auto other = load_stored_wecos_session(*pool, key_of(8));
  ASSERT_FALSE(other);
  EXPECT_TRUE(other.error().starts_with("decryption error: ")) << other.error();

  // A line break is stored and loaded, but no client is built on it.
  ASSERT_TRUE(store_wecos_session(*pool, key, "a\nb", "K"));
  EXPECT_EQ(load_stored_wecos_session(*pool, key)->wecos_user, "a\nb");
  EXPECT_EQ(wecos_client_from_store(*pool, key, "https://w").error(),
            "WEÇOS yanıtı ayrıştırılamadı: cookie: failed to parse header value");
}

TEST(WecosSession, BaseAddressComesFromTheSettingWithoutTrailingSlash) {
  {
    test::ScopedEnv unset("QUOREL_WECOS_URL", std::nullopt);
    EXPECT_EQ(plan_import::wecos_base_url(), "https://wecos.meb.gov.tr");
  }
  test::ScopedEnv set("QUOREL_WECOS_URL", "http://127.0.0.1:9/w/");
  EXPECT_EQ(plan_import::wecos_base_url(), "http://127.0.0.1:9/w");
}
