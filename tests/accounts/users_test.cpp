// User names, password hashes and the account store.
#include "queries/fixture.hpp"
#include "accounts/users.hpp"

using namespace quorel;
using namespace quorel::accounts;
using namespace quorel::cloud;

namespace {

// PBKDF2 vectors computed outside this program (salt 00..0f, password "Gizli şifre", 1000 rounds).
const std::string kOldSha256 = "$pbkdf2-sha256$i=1000,l=32$AAECAwQFBgcICQoLDA0ODw$8zMNmPRFs8bTJrm7JxGrKY0UKbravbrk8CsLB1XP15M";
const std::string kOldSha512 =
    "$pbkdf2-sha512$i=1000,l=64$AAECAwQFBgcICQoLDA0ODw$"
    "SWWwOWQtwUutWpd8R4ErrATa6CD1SOH8jp2byjQP5CVljzC6I22p3b4tQ5Y4A+Y+dcF+XX2hmnmx1E5np+MvjA";
const std::string kPassword = "Gizli şifre";

TEST(Usernames, NormalFormFollowsTurkishRules) {
  struct Case {
    std::string raw, normal;
  };
  for (const auto& [raw, normal] : std::vector<Case>{{"  Ayşe \t", "ayşe"},
                                                     {"İpek", "ipek"},
                                                     {"ILKER", "ılker"},
                                                     {"Ilker", "ılker"},
                                                     {"ılker", "ılker"},
                                                     {"ÇAĞLAR ÖZÜŞ", "çağlar özüş"},
                                                     {"ΣΟΦΙΑ", "σοφια"},
                                                     {"\u00a0Ali\u3000", "ali"}}) {
    EXPECT_EQ(normalize_username(raw), normal) << raw;
  }
  EXPECT_NE(normalize_username("ILKER"), normalize_username("ilker"));
}

TEST(Usernames, Validation) {
  for (const std::string& ok : std::vector<std::string>{"çğü", "ali.veli_2", "a-b", std::string(32, 'x'), "İpek", "user١٢٣", " abc "}) {
    EXPECT_TRUE(validate_username(ok)) << ok;
  }
  for (const std::string& bad : std::vector<std::string>{"ab", std::string(33, 'x'), "Ali Veli", "a+b", "ali@x", "", "   "}) {
    auto r = validate_username(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(local_user_error_text(r.error()), "invalid_username");
  }
}

TEST(Passwords, NewHashesUseTheModernWorkFactor) {
  auto a = hash_password(kPassword);
  auto b = hash_password(kPassword);
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(a->starts_with("$pbkdf2-sha256$i=600000,l=32$")) << *a;
  EXPECT_EQ(a->size(), 95u);
  EXPECT_EQ(a->substr(29, 22).find('='), std::string::npos);
  EXPECT_TRUE(*verify_password(kPassword, *a));
  EXPECT_FALSE(*verify_password("gizli şifre", *a));
  EXPECT_FALSE(password_hash_needs_upgrade(*a));
}

TEST(Passwords, OlderHashesKeepVerifying) {
  EXPECT_TRUE(*verify_password(kPassword, kOldSha256));
  EXPECT_FALSE(*verify_password("other", kOldSha256));
  EXPECT_TRUE(*verify_password(kPassword, kOldSha512));
  EXPECT_FALSE(*verify_password("other", kOldSha512));
  EXPECT_TRUE(password_hash_needs_upgrade(kOldSha256));
  EXPECT_TRUE(password_hash_needs_upgrade(kOldSha512));
}

TEST(Passwords, StringsOfOtherKindsAnswerFalseOrAnError) {
  const std::string salt = "AAECAwQFBgcICQoLDA0ODw", hash = "8zMNmPRFs8bTJrm7JxGrKY0UKbravbrk8CsLB1XP15M";
  for (const std::string& other : std::vector<std::string>{"$argon2id$m=65536,t=3,p=4$" + salt + "$" + hash,
                                   "$pbkdf2-sha256$v=19$i=1000,l=32$" + salt + "$" + hash,
                                   "$pbkdf2-sha256$i=1000,l=32,x=1$" + salt + "$" + hash,
                                   "$pbkdf2-sha256$i=1000,l=16$" + salt + "$" + hash,
                                   "$pbkdf2-sha256$i=1000,l=32$" + salt, "$pbkdf2-sha256$i=0,l=32$" + salt + "$" + hash,
                                   "$pbkdf2-sha256$i=1000,l=32$A$" + hash}) {
    auto r = verify_password(kPassword, other);
    ASSERT_TRUE(r) << other;
    EXPECT_FALSE(*r) << other;
  }
  for (const std::string& broken : std::vector<std::string>{"plain text", "", "$", "$pbkdf2-sha256$i=1000,l=32$" + salt + "$%%%"}) {
    auto r = verify_password(kPassword, broken);
    ASSERT_FALSE(r) << broken;
    EXPECT_TRUE(local_user_error_text(r.error()).starts_with("verify_error: ")) << broken;
  }
}

using UserStore = test::QueryDb;

TEST_F(UserStore, CreateFindAndList) {
  auto id = create_desktop_user(pool(), "  Ayşe  ", "pw");
  ASSERT_TRUE(id) << local_user_error_text(id.error());
  auto found = find_user_by_username(pool(), "AYŞE ");
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->id, *id);
  EXPECT_EQ((*found)->username, "ayşe");
  EXPECT_EQ((*found)->display_name, "Ayşe");
  EXPECT_EQ((*found)->account_type, "desktop");
  EXPECT_EQ((*found)->flow_scope, "planned");
  EXPECT_EQ((*found)->name_display, "masked");
  EXPECT_TRUE(*verify_password("pw", (*found)->password_hash));

  EXPECT_EQ(local_user_error_text(create_desktop_user(pool(), "AYŞE", "x").error()), "username_taken");
  EXPECT_EQ(local_user_error_text(create_desktop_user(pool(), "Ali Veli", "x").error()), "invalid_username");
  exec("INSERT INTO users (username, display_name, password_hash, created_at) VALUES ('admin', 'admin', 'x', '1990-01-01')");
  EXPECT_EQ(local_user_error_text(create_desktop_user(pool(), "Admin", "x").error()), "username_taken");
  exec("INSERT INTO users (username, display_name, password_hash, account_type, mobile_role) "
       "VALUES ('mob', 'Mob', 'x', 'mobile', 'viewer')");
  EXPECT_EQ(*accounts::count_users(pool()), 3);
  auto all = list_users(pool());
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0].username, "admin");

  EXPECT_FALSE(*find_user_by_username(pool(), "ILKER"));
}

TEST_F(UserStore, PasswordChangesAndDeletes) {
  auto a = *create_desktop_user(pool(), "ayse", "old");
  EXPECT_EQ(local_user_error_text(set_user_password_hash(pool(), 999, "x").error()), "user_not_found");
  EXPECT_FALSE(*change_own_password(pool(), a, "wrong", "new"));
  EXPECT_TRUE(*change_own_password(pool(), a, "old", "new"));
  EXPECT_TRUE(*verify_password("new", (*find_user_by_id(pool(), a))->password_hash));

  EXPECT_EQ(local_user_error_text(delete_local_user(pool(), a).error()), "last_user_protected");
  auto b = *create_desktop_user(pool(), "mehmet", "pw");
  EXPECT_EQ(local_user_error_text(delete_local_user(pool(), 999).error()), "user_not_found");
  auto gone = delete_local_user(pool(), b);
  ASSERT_TRUE(gone);
  EXPECT_EQ(*gone, "mehmet");
  EXPECT_EQ(*accounts::count_users(pool()), 1);
}

TEST_F(UserStore, MobileLookupsAndEducatorCheck) {
  person("edu-1", "Öğretmen", 2);
  person("stu-1", "Öğrenci", 1);
  person("edu-gone", "Eski", 2);
  exec("UPDATE individuals SET deleted_at = datetime('now') WHERE uuid = 'edu-gone'");
  auto desk = *create_desktop_user(pool(), "desk", "pw");
  exec("INSERT INTO users (username, display_name, password_hash, account_type, mobile_role, scoped_educator_uuid, "
       "can_start_early, flow_scope, name_display) VALUES ('mob', 'Mob', 'x', 'mobile', 'viewer', 'edu-1', 1, 'all', 'plain')");
  auto mob = test::value_or_fail(conn()->query_value<std::int64_t>("SELECT id FROM users WHERE username = 'mob'"));

  EXPECT_EQ(*mobile_user_scoped_educator(pool(), *mob), "edu-1");
  EXPECT_EQ(*mobile_user_view_scope(pool(), *mob), (std::pair<std::string, std::string>{"all", "plain"}));
  EXPECT_TRUE(*mobile_user_can_start_early(pool(), *mob));
  for (auto id : {desk, std::int64_t{999}}) {
    EXPECT_EQ(*mobile_user_scoped_educator(pool(), id), std::nullopt);
    EXPECT_EQ(*mobile_user_view_scope(pool(), id), (std::pair<std::string, std::string>{"planned", "masked"}));
    EXPECT_FALSE(*mobile_user_can_start_early(pool(), id));
  }

  auto c = conn();
  EXPECT_TRUE(educator_exists(*c, std::nullopt));
  EXPECT_TRUE(educator_exists(*c, std::string("edu-1")));
  for (const std::string& bad : std::vector<std::string>{"stu-1", "edu-gone", "", "nobody"}) {
    auto r = educator_exists(*c, bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(local_user_error_text(r.error()), "invalid_scoped_educator");
  }
}

TEST_F(UserStore, MobileAccountCreation) {
  person("edu-1", "Öğretmen", 2);
  person("stu-1", "Öğrenci", 1);
  ASSERT_TRUE(create_desktop_user(pool(), "ipek", "pw"));
  ASSERT_TRUE(create_desktop_user(pool(), "ilker", "pw"));
  auto input = [](std::string username, std::string role = "viewer") {
    MobileUserInput in;
    in.display_name = "  Telefon  ";
    in.username = std::move(username);
    in.password = "";
    in.role = std::move(role);
    in.flow_scope = "planned";
    in.name_display = "masked";
    return in;
  };
  auto error = [&](const MobileUserInput& in) {
    auto r = create_mobile_user(pool(), in);
    return r ? std::string("ok") : local_user_error_text(r.error());
  };
  EXPECT_EQ(error(input("İPEK")), "username_taken");
  EXPECT_EQ(error(input("telefon", "Viewer")), "invalid_role");
  EXPECT_EQ(error(input("telefon", " viewer")), "invalid_role");
  EXPECT_EQ(error(input("t", "boss")), "invalid_username");
  auto student = input("telefon");
  student.scoped_educator_uuid = "stu-1";
  EXPECT_EQ(error(student), "invalid_scoped_educator");
  auto everything = input("telefon");
  everything.flow_scope = "everything";
  EXPECT_TRUE(error(everything).starts_with("db: ")) << error(everything);
  EXPECT_EQ(*accounts::count_users(pool()), 2) << "refused creations leave no row";

  auto good = input("ILKER", "manager");
  good.scoped_educator_uuid = "edu-1";
  good.can_start_early = true;
  auto id = create_mobile_user(pool(), good);
  ASSERT_TRUE(id) << local_user_error_text(id.error());
  auto row = *find_user_by_id(pool(), *id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->username, "ılker");
  EXPECT_EQ(row->display_name, "Telefon");
  EXPECT_EQ(row->account_type, "mobile");
  EXPECT_EQ(row->mobile_role, "manager");
  EXPECT_EQ(row->scoped_educator_uuid, "edu-1");
  EXPECT_TRUE(row->can_start_early);
  EXPECT_TRUE(*verify_password("", row->password_hash));
}

}  // namespace
