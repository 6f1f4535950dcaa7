#include "config/keys.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

using namespace quorel;

namespace {
unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}
struct NoKeyEnv {
  test::ScopedEnv a{"QUOREL_DB_KEY", std::nullopt};
  test::ScopedEnv b{"QUOREL_MASTER_KEY", std::nullopt};
  test::ScopedEnv c{"QUOREL_SERVICE_KEY", std::nullopt};
  test::ScopedEnv d{"QUOREL_INITIAL_ADMIN_PASSWORD", std::nullopt};
};
}  // namespace

TEST(Keys, GeneratedOnceThenStable) {
  NoKeyEnv env;
  test::TempDir dir;
  auto first = config::load_or_create_keys(dir / "cfg");
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(config::is_hex64(first->db_key));
  EXPECT_FALSE(first->service_key) << "the service key has no default";
  EXPECT_EQ(mode_of(dir / "cfg" / "keys.json"), 0600u);
  auto second = config::load_or_create_keys(dir / "cfg");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->db_key, first->db_key);
  EXPECT_EQ(second->master_key, first->master_key);
}

TEST(Keys, EnvironmentWinsAndBadValuesFailClosed) {
  NoKeyEnv env;
  test::TempDir dir;
  std::string hex(64, 'a');
  test::ScopedEnv db("QUOREL_DB_KEY", hex);
  test::ScopedEnv svc("QUOREL_SERVICE_KEY", std::string(64, '0'));
  auto k = config::load_or_create_keys(dir.path());
  ASSERT_TRUE(k);
  EXPECT_EQ(k->db_key, hex);
  ASSERT_TRUE(k->service_key);
  EXPECT_EQ((*k->service_key)[0], 0);

  {
    test::ScopedEnv bad("QUOREL_MASTER_KEY", "abc");
    EXPECT_EQ(config::load_or_create_keys(dir.path()).error(), "QUOREL_MASTER_KEY must be 64 hexadecimal characters");
  }
}

TEST(Keys, DamagedKeyFileIsAnErrorNotReplaced) {
  NoKeyEnv env;

  test::TempDir other;
  std::ofstream(other / "keys.json") << R"({"db_key": "short"})";
  auto broken = config::load_or_create_keys(other.path());
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().find("db_key in"), std::string::npos) << broken.error();
  std::ifstream kept(other / "keys.json");
  std::string content((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, R"({"db_key": "short"})");
}

TEST(Keys, InitialAdminPasswordFromEnvironmentOrPrivateFile) {
  NoKeyEnv env;
  test::TempDir dir;
  auto pw = config::initial_admin_password(dir.path());
  ASSERT_TRUE(pw);
  EXPECT_EQ(pw->password.size(), 24u);
  EXPECT_EQ(pw->file, dir / "initial-admin-password");
  EXPECT_EQ(mode_of(dir / "initial-admin-password"), 0600u);
  EXPECT_EQ(config::initial_admin_password(dir.path())->password, pw->password);
  test::ScopedEnv set("QUOREL_INITIAL_ADMIN_PASSWORD", "Gizli-123");
  EXPECT_EQ(config::initial_admin_password(dir.path())->password, "Gizli-123");
  EXPECT_FALSE(config::initial_admin_password(dir.path())->file);
}

TEST(Keys, ReadingGeneratesNothingAndHexIsReadInEitherCase) {
  NoKeyEnv env;
  test::TempDir dir;
  auto none = config::read_keys(dir / "cfg");
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(none->db_key);
  EXPECT_FALSE(none->master_key);
  EXPECT_FALSE(std::filesystem::exists(dir / "cfg" / "keys.json")) << "reading writes nothing";

  std::string upper = "ABCDEF" + std::string(58, '1');
  test::ScopedEnv db("QUOREL_DB_KEY", upper);
  test::ScopedEnv master("QUOREL_MASTER_KEY", upper);
  auto read = config::read_keys(dir / "cfg");
  ASSERT_TRUE(read);
  EXPECT_EQ(*read->db_key, "abcdef" + std::string(58, '1'));
  EXPECT_EQ(*read->db_key_as_written, upper);
  EXPECT_EQ(*read->master_key, *config::parse_key_hex("abcdef" + std::string(58, '1')));

  // Only what is missing and asked for is generated; other members of the file stay.
  test::ScopedEnv no_db("QUOREL_DB_KEY", std::nullopt);
  test::ScopedEnv no_master("QUOREL_MASTER_KEY", std::nullopt);
  std::filesystem::create_directories(dir / "cfg");
  std::ofstream(dir / "cfg" / "keys.json") << R"({"service_key": ")" + std::string(64, '2') + R"("})";
  auto keys = config::read_keys(dir / "cfg");
  ASSERT_TRUE(keys);
  ASSERT_TRUE(config::generate_missing_keys(*keys, true, false));
  EXPECT_TRUE(keys->db_key);
  EXPECT_FALSE(keys->master_key);
  auto again = config::read_keys(dir / "cfg");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->db_key, keys->db_key);
  EXPECT_FALSE(again->master_key);
  EXPECT_TRUE(again->service_key);
  EXPECT_EQ(config::key_location(*again, "QUOREL_DB_KEY", "db_key"),
            "QUOREL_DB_KEY or db_key in " + (dir / "cfg" / "keys.json").string());
}
