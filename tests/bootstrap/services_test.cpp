// The start-up's service addresses from the worker's screen codes, the built-in lesson kinds and
// the modes of the database files.
#include "app/bootstrap.hpp"
#include "db/queries/catalog.hpp"
#include "fakes/http_server.hpp"
#include "queries_people/fixture.hpp"
#include "accounts/settings.hpp"
#include "support/test_support.hpp"

#include <fstream>
#include <sys/stat.h>

using namespace quorel;

namespace {

template <class T>
T must(accounts::TenantResult<T> r) {
  if (!r) throw std::runtime_error(r.error().to_string());
  return std::move(*r);
}

class TransportUrls : public test::QueriesDb {
 protected:
  void SetUp() override {
    QueriesDb::SetUp();
    run("INSERT OR IGNORE INTO app_settings (id) VALUES (1)");
  }
  void screen(const std::string& code, bool enabled) {
    run("INSERT INTO screens (name, kind, mode, access_code, password_enc, password_nonce, kdf_salt, enabled) "
        "VALUES ('ekran', 'live_feed', 'local', ?1, x'00', x'00', x'00', ?2)",
        code, enabled ? 1 : 0);
  }
  accounts::TenantConfig settings() { return must(accounts::load_app_settings(*pool_)); }
  accounts::TenantConfig sync(const std::string& worker) {
    auto r = test::run_async(app::sync_tenant_transport_urls(pool_, worker, settings(), std::chrono::seconds(2)));
    EXPECT_TRUE(r) << r.error();
    return r ? *r : accounts::TenantConfig{};
  }
  fakes::FakeHttpServer worker;
};

TEST_F(TransportUrls, TheFirstUsableAnswersFillWhatIsMissingAndStopTheRequests) {
  must(accounts::update_service_urls(*pool_, std::nullopt, std::string("wss://presence-stored")));
  screen("kapalı", false);
  screen("a b", true);
  screen("Ç3", true);
  screen("dördüncü", true);
  worker.on("GET", "/codes/a%20b", [](const fakes::FakeRequest&) {
    return fakes::FakeResponse::json(R"({"relay_url":"","presence_url":"wss://presence-other"})");
  });
  worker.on("GET", "/codes/%C3%873", [](const fakes::FakeRequest&) {
    return fakes::FakeResponse::json(R"({"relay_url":"wss://relay-1","extra":5})");
  });
  auto got = sync(worker.base_url() + "//");

  std::vector<std::string> asked;
  for (const auto& r : worker.requests()) asked.push_back(r.target);
  EXPECT_EQ(asked, (std::vector<std::string>{"/codes/a%20b", "/codes/%C3%873"}));
  EXPECT_EQ(got.relay_url, "wss://relay-1");
  EXPECT_EQ(got.presence_url, "wss://presence-stored") << "a stored address is never replaced";
  EXPECT_EQ(settings().relay_url, "wss://relay-1");
}

TEST_F(TransportUrls, UnusableAnswersChangeNothing) {
  screen("bozuk", true);
  screen("hata", true);
  screen("tip", true);
  worker.on("GET", "/codes/bozuk", [](const fakes::FakeRequest&) { return fakes::FakeResponse::json("{"); });
  worker.on("GET", "/codes/hata",
            [](const fakes::FakeRequest&) { return fakes::FakeResponse::json(R"({"relay_url":"wss://x"})", 500); });
  worker.on("GET", "/codes/tip", [](const fakes::FakeRequest&) {
    return fakes::FakeResponse::json(R"({"relay_url":"wss://y","presence_url":7})");
  });
  auto got = sync(worker.base_url());
  EXPECT_EQ(worker.request_count(), 3u);
  EXPECT_FALSE(got.relay_url);
  EXPECT_FALSE(got.presence_url);
}

TEST(ScreenCodeUrl, OneSlashBeforeCodesAndEveryOtherByteEncoded) {
  EXPECT_EQ(app::screen_code_url("https://w.example///", "ab-._~9"), "https://w.example/codes/ab-._~9");
  EXPECT_EQ(app::screen_code_url("https://w.example", "ş /?"), "https://w.example/codes/%C5%9F%20%2F%3F");
}

class LessonKindSeed : public test::QueriesDb {
 protected:
  std::string name_of(int id) {
    return test::value_or_fail(c().query_value<std::string>("SELECT name FROM lesson_kinds WHERE id = ?1", id))
        .value_or("<none>");
  }
};

TEST_F(LessonKindSeed, InsertsTheBuiltInsKeepsEditsAndRenamesOnlyWithoutAClash) {
  run("DELETE FROM lesson_kinds");
  run("INSERT INTO lesson_kinds (id, name, camera_check, flexible, color, break_minutes, is_builtin, sort_order) "
      "VALUES (1, 'BKDS Kontrollü', 1, 0, 'rose', 25, 1, 0), (4, 'Özel Ders', 0, 1, NULL, 10, 1, 3), "
      "(9, 'Özel', 0, 0, NULL, 10, 0, 9)");
  ASSERT_TRUE(db::seed_builtin_lesson_kinds(c()));
  EXPECT_EQ(name_of(1), "BKDS");
  EXPECT_EQ(name_of(2), "Evde Eğitim");
  EXPECT_EQ(name_of(3), "Polis Vakfı");
  EXPECT_EQ(name_of(4), "Özel Ders") << "another row already has the new name";
  EXPECT_EQ(scalar("SELECT break_minutes FROM lesson_kinds WHERE id = 1"), 25);
  EXPECT_EQ(test::value_or_fail(c().query_value<std::string>("SELECT color FROM lesson_kinds WHERE id = 2")), "amber");
  ASSERT_TRUE(db::seed_builtin_lesson_kinds(c()));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM lesson_kinds"), 5);
}

}  // namespace

// The database and the -wal and -shm beside it, left open to others by an older version, become
// their user's alone; a private one is left alone, and a link is not followed (its target keeps
// its mode).
TEST(DatabaseFiles, OpenOnesBecomePrivateAndLinksAreNotFollowed) {
  test::TempDir dir;
  const auto db = dir / "quorel.db";
  auto make = [](const std::filesystem::path& p, mode_t mode) {
    std::ofstream(p) << "x";
    ::chmod(p.c_str(), mode);
  };
  auto mode_of = [](const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777u;
  };
  make(db, 0644);
  make(dir / "quorel.db-wal", 0666);
  make(dir / "quorel.db-shm", 0600);
  EXPECT_EQ(app::restrict_database_files(db), (std::vector<std::filesystem::path>{db, dir / "quorel.db-wal"}));
  EXPECT_EQ(mode_of(db), 0600u);
  EXPECT_EQ(mode_of(dir / "quorel.db-wal"), 0600u);
  EXPECT_EQ(mode_of(dir / "quorel.db-shm"), 0600u);

  std::filesystem::remove(dir / "quorel.db-shm");
  make(dir / "elsewhere", 0644);
  std::filesystem::create_symlink(dir / "elsewhere", dir / "quorel.db-shm");
  EXPECT_TRUE(app::restrict_database_files(db).empty());
  EXPECT_EQ(mode_of(dir / "elsewhere"), 0644u);
  EXPECT_TRUE(app::restrict_database_files(dir / "missing.db").empty());
}
