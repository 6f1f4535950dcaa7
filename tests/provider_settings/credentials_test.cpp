// Stored provider logins, the access record, the login trial and save against the TDS responder,
// and the person-link decisions, all on real SQLCipher files.
#include "db/pool.hpp"
#include "db/secrets.hpp"
#include "fakes/lila_server.hpp"
#include "fakes/tds_server.hpp"
#include "libs/yopeck/yopeck.hpp"
#include "plan_import/credentials.hpp"
#include "plan_import/login.hpp"
#include "plan_import/person_links.hpp"
#include "support/db.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace quorel::plan_import {
void PrintTo(const PlanImportError& e, std::ostream* os);
}

namespace {

using namespace quorel;
using namespace quorel::plan_import;

config::Key32 key_byte(std::uint8_t b) {
  config::Key32 k;
  k.fill(b);
  return k;
}

class StoredLogins : public ::testing::Test {
 protected:
  void SetUp() override { pool = test::open_migrated_pool(dir / "q.db", db::PoolLimits{.max_connections = 1}); }
  template <class T, class... A>
  std::optional<T> value(std::string_view sql, const A&... args) {
    auto c = test::value_or_fail(pool->acquire());
    return test::value_or_fail(c->template query_value<T>(sql, args...));
  }
  void exec(std::string_view sql) {
    auto c = test::value_or_fail(pool->acquire());
    test::value_or_fail(c->execute(sql));
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(tds.port()); }
  std::expected<void, PlanImportError> save(ProviderLoginForm form) {
    return test::run_async(run_provider_login_save(pool, key, std::move(form)));
  }
  std::expected<void, PlanImportError> trial(ProviderLoginForm form) {
    return test::run_async(run_provider_login_test(pool, key, std::move(form)));
  }

  test::TempDir dir;
  std::shared_ptr<db::Pool> pool;
  config::Key32 key = key_byte(9);
  fakes::FakeTdsServer tds;
};

TEST_F(StoredLogins, SealedWithAFreshNonceAndRenewedOnEverySave) {
  ASSERT_TRUE(store_provider_credentials(key, *pool, "lila", "https://l", "ayse", "şifre-1"));
  auto nonce = value<db::Blob>("SELECT password_nonce FROM provider_credentials");
  ASSERT_TRUE(nonce);
  EXPECT_EQ(nonce->size(), 12u);
  EXPECT_EQ(value<std::int64_t>("SELECT instr(password_cipher, 'şifre') FROM provider_credentials"), 0);
  exec("UPDATE provider_credentials SET created_at = '2020-01-01 00:00:00', updated_at = '2020-01-01 00:00:00'");

  ASSERT_TRUE(store_provider_credentials(key, *pool, "lila", "https://l2", "mehmet", "şifre-2"));
  EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM provider_credentials"), 1);
  EXPECT_NE(value<db::Blob>("SELECT password_nonce FROM provider_credentials"), nonce);
  EXPECT_EQ(value<std::string>("SELECT created_at FROM provider_credentials"), "2020-01-01 00:00:00");
  EXPECT_NE(value<std::string>("SELECT updated_at FROM provider_credentials"), "2020-01-01 00:00:00");

  auto loaded = load_provider_credentials(key, *pool, "lila");
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ(**loaded, (ProviderAccess{"https://l2", "mehmet", "şifre-2"}));
  EXPECT_EQ(provider_credentials_view(*pool, "lila"), R"({"server_url":"https://l2","username":"mehmet"})");
  EXPECT_EQ(provider_credentials_view(*pool, "Lila"), "null");

  auto wrong = load_provider_access(key_byte(10), *pool, "lila");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind, PlanImportError::Kind::internal);
  EXPECT_TRUE(wrong.error().message.starts_with("decryption error: ")) << wrong.error().message;
}

TEST_F(StoredLogins, AccessWithoutAStoredLogin) {
  EXPECT_EQ(load_provider_access(key, *pool, "ecop"), ProviderAccess{});  // the default transport is "web"
  exec("UPDATE app_settings SET ecop_transport = 'mysql' WHERE id = 1");
  EXPECT_EQ(load_provider_access(key, *pool, "ecop").error(), PlanImportError::no_credentials());
  for (auto name : {"lila", "yopeck", "Lila", "lila ", "ecop "})
    EXPECT_EQ(load_provider_access(key, *pool, name).error(), PlanImportError::no_credentials()) << name;
  exec("DELETE FROM app_settings");
  auto unreadable = load_provider_access(key, *pool, "ecop");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().kind, PlanImportError::Kind::internal);
}

TEST(ImportReadiness, PoolFirstThenKey) {
  runtime::Slot<std::shared_ptr<db::Pool>> pool_slot;
  runtime::Slot<config::Key32> key_slot(key_byte(1));
  EXPECT_EQ(require_import_ready(pool_slot, key_slot).error(), PlanImportError::internal("database not ready"));
  test::TempDir dir;
  pool_slot.set(test::open_migrated_pool(dir / "q.db"));
  runtime::Slot<config::Key32> no_key;
  EXPECT_EQ(require_import_ready(pool_slot, no_key).error(), PlanImportError::internal("master key not ready"));
  auto ready = require_import_ready(pool_slot, key_slot);
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->second, key_byte(1));
}

TEST_F(StoredLogins, OnlyALoginThatPassedItsTrialIsSaved) {
  ProviderLoginForm good{"yopeck", address() + "/YOPECK", tds.user(), tds.password()};
  ASSERT_TRUE(save(good));
  auto first_nonce = value<db::Blob>("SELECT password_nonce FROM provider_credentials");
  EXPECT_EQ(tds.received().back().sql, "SELECT DB_NAME()");

  // A failed trial leaves the stored row exactly as it was.
  auto refused = save({"yopeck", address() + "/YOPECK", tds.user(), "yanlış"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, PlanImportError::Kind::internal);
  EXPECT_TRUE(refused.error().message.starts_with("bağlantı hatası: ")) << refused.error().message;
  auto missing_db = save({"yopeck", address(), tds.user(), tds.password()});
  EXPECT_EQ(missing_db.error(),
            PlanImportError::internal("yapılandırma hatası: " + std::string(yopeck::kYopeckMissingDatabase)));
  EXPECT_EQ(value<db::Blob>("SELECT password_nonce FROM provider_credentials"), first_nonce);
  EXPECT_EQ((*load_provider_credentials(key, *pool, "yopeck"))->password, tds.password());

  // A blank password reuses the stored one for the stored login only, sealed anew.
  ASSERT_TRUE(save({"yopeck", address() + "/YOPECK", tds.user(), ""}));
  EXPECT_NE(value<db::Blob>("SELECT password_nonce FROM provider_credentials"), first_nonce);
  EXPECT_EQ((*load_provider_credentials(key, *pool, "yopeck"))->password, tds.password());

  // Another address with a blank password: the stored secret never goes to it.
  fakes::FakeTdsServer other(tds.user(), tds.password());
  std::string other_url = "127.0.0.1:" + std::to_string(other.port()) + "/YOPECK";
  EXPECT_EQ(save({"yopeck", other_url, tds.user(), ""}).error(), PlanImportError::no_credentials());
  EXPECT_EQ(trial({"yopeck", other_url, tds.user(), ""}).error(), PlanImportError::no_credentials());
  EXPECT_FALSE(other.last_login_version().has_value());
  EXPECT_TRUE(other.received().empty());
  EXPECT_EQ(value<std::string>("SELECT server_url FROM provider_credentials"), address() + "/YOPECK");

  // Nothing stored for the provider: a blank password cannot be resolved.
  EXPECT_EQ(save({"lila", "https://l", "ayse", ""}).error(), PlanImportError::no_credentials());
  // Unknown names fail in the trial, whatever their case or blanks.
  for (auto name : {"Yopeck", "yopeck ", "bkds"})
    EXPECT_EQ(save({name, address() + "/YOPECK", tds.user(), "x"}).error(), PlanImportError::unknown_provider());
  EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM provider_credentials"), 1);
}

TEST_F(StoredLogins, EcopTrialOverWebNeedsTheWecosSession) {
  auto r = trial({"ecop", "127.0.0.1:1", "u", "p"});
  EXPECT_EQ(r.error(), PlanImportError::login_failed("WEÇOS oturumu yok"));
  EXPECT_EQ(save({"ecop", "127.0.0.1:1", "u", "p"}).error(), PlanImportError::login_failed("WEÇOS oturumu yok"));
  EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM provider_credentials"), 0);
}

TEST_F(StoredLogins, LilaV6TrialPassesOnADayWithoutLessons) {
  // The site lists only the educators planned on the trial's day (today); its lessons lie in 2025.
  fakes::FakeLilaServer lila(fakes::FakeLilaServer::Generation::v6);
  fakes::seed_lila_fixture(lila);
  ASSERT_TRUE(trial({"lila", lila.base_url(), "kurum", "lila-parola"}));
  ASSERT_TRUE(save({"lila", lila.base_url(), "kurum", "lila-parola"}));
  EXPECT_EQ(provider_credentials_view(*pool, "lila"),
            R"({"server_url":")" + lila.base_url() + R"(","username":"kurum"})");
  EXPECT_GE(lila.count("POST", "/YPlanlama/FillPersonel"), 2u);

  auto refused = trial({"lila", lila.base_url(), "kurum", "yanlış"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, PlanImportError::Kind::login_failed);
  EXPECT_TRUE(lila.refusals().empty()) << lila.refusals()[0];
}

// ---- person-link decisions ----------------------------------------------------------------------

class PersonLinks : public StoredLogins {
 protected:
  void SetUp() override {
    StoredLogins::SetUp();
    exec(R"(INSERT INTO individuals (uuid, full_name, individual_type) VALUES ('s-1', 'Ali', 1), ('s-2', 'Can', 1),
              ('e-1', 'Ayşe', 2);
            INSERT INTO individuals (uuid, full_name, individual_type, deleted_at) VALUES ('s-del', 'Eski', 1, '2024-01-01');
            INSERT INTO individuals (uuid, full_name, individual_type, merged_into_uuid) VALUES ('s-mrg', 'Eş', 1, 's-1'))");
  }
  void exec(std::string_view sql) {
    auto c = test::value_or_fail(pool->acquire());
    auto r = c->execute_batch(sql);
    ASSERT_TRUE(r) << r.error();
  }
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    auto c = test::value_or_fail(pool->acquire());
    auto read = c->for_each(
        "SELECT provider, external_kind, external_id, coalesce(zuv_uuid, '-'), ignored FROM external_person_links "
        "ORDER BY rowid",
        [&](const db::Statement& s) {
          out.push_back(s.get<std::string>(0) + "|" + s.get<std::string>(1) + "|" + s.get<std::string>(2) + "|" +
                        s.get<std::string>(3) + "|" + std::to_string(s.get<std::int64_t>(4)));
        });
    EXPECT_TRUE(read) << read.error();
    return out;
  }
  // The one pooled connection is back outside any transaction.
  bool connection_idle() {
    auto c = test::value_or_fail(pool->acquire());
    return c->autocommit();
  }
};

TEST_F(PersonLinks, AllDecisionsOrNone) {
  using D = PersonLinkDecision;
  ASSERT_TRUE(save_person_links(*pool, "lila", std::vector<D>{{"student", "7", "s-1", false}, {"educator", "9", "e-1", false}}));
  EXPECT_EQ(rows(), (std::vector<std::string>{"lila|student|7|s-1|0", "lila|educator|9|e-1|0"}));

  struct Refusal {
    std::vector<D> decisions;
    const char* why;
  };
  const Refusal refusals[] = {
      {{{"student", "1", "s-2", false}, {"student", "2", std::nullopt, true}, {"student", "3", "s-del", false}},
       "deleted person last"},
      {{{"student", "1", "s-2", false}, {"student", "3", "s-mrg", true}}, "merged person"},
      {{{"student", "1", "e-1", false}}, "educator sent as student"},
      {{{"educator", "1", "s-1", false}}, "student sent as educator"},
      {{{"student", "1", "s-2", false}, {"Educator", "1", std::nullopt, false}}, "kind in capitals"},
      {{{"teacher", "1", std::nullopt, false}}, "unknown kind"},
      {{{"student", "1", "nobody", false}}, "unknown person"},
  };
  for (const auto& r : refusals) {
    EXPECT_EQ(save_person_links(*pool, "lila", r.decisions).error(), PlanImportError::person_unavailable()) << r.why;
    EXPECT_TRUE(connection_idle()) << r.why;
  }
  EXPECT_EQ(rows().size(), 2u);

  // Ignored without a person replaces the link; the later of two decisions for one key stays.
  exec("UPDATE external_person_links SET decided_at = '2020-01-01 00:00:00'");
  ASSERT_TRUE(save_person_links(*pool, "lila", std::vector<D>{{"student", "7", std::nullopt, true},
                                                               {"educator", "9", "e-1", true},
                                                               {"educator", "9", std::nullopt, false}}));
  EXPECT_EQ(rows(), (std::vector<std::string>{"lila|student|7|-|1", "lila|educator|9|-|0"}));
  EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM external_person_links WHERE decided_at = '2020-01-01 00:00:00'"), 0);

  ASSERT_TRUE(save_person_links(*pool, "ecop", std::vector<D>{}));
  EXPECT_EQ(save_person_links(*pool, "Lila", std::vector<D>{{"student", "7", "s-1", false}}).error(),
            PlanImportError::unknown_provider());
  EXPECT_EQ(rows().size(), 2u);
  EXPECT_TRUE(connection_idle());
}

TEST_F(PersonLinks, ADatabaseFailureRollsBackAsInternal) {
  exec("CREATE TRIGGER refuse_x BEFORE INSERT ON external_person_links WHEN NEW.external_id = 'x' "
       "BEGIN SELECT RAISE(ABORT, 'refused x'); END");
  auto r = save_person_links(*pool, "yopeck",
                             std::vector<PersonLinkDecision>{{"student", "1", "s-1", false}, {"student", "x", std::nullopt, false}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, PlanImportError::Kind::internal);
  EXPECT_NE(r.error().message.find("refused x"), std::string::npos) << r.error().message;
  EXPECT_TRUE(rows().empty());
  EXPECT_TRUE(connection_idle());
}

}  // namespace
