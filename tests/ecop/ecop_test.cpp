#include "libs/ecop/ecop.hpp"
#include "libs/ecop/handle.hpp"
#include "support/address_cases.hpp"
#include "support/mariadb_suite.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

using namespace quorel::ecop;
using namespace std::chrono;
using quorel::test::run_async;
namespace test = quorel::test;

namespace {

constexpr year_month_day d(int y, unsigned m, unsigned dd) { return year{y} / month{m} / day{dd}; }
constexpr TimeOfDay hm(int h, int m) { return hours{h} + minutes{m}; }

EcopRawRow raw(std::int64_t vd, std::string tarih, std::string saat, std::optional<std::int64_t> student = {}) {
  EcopRawRow r;
  r.vd_id = vd;
  r.tarih = std::move(tarih);
  r.saat = std::move(saat);
  r.per_id = 7;
  r.per_name = " Ayşe Öğretmen ";
  r.per_tc = "  ";
  r.student_id = student;
  if (student) r.student_name = " Ali Veli";
  return r;
}

}  // namespace

TEST(EcopConfig, ReadsTheStoredAddress) {
  const quorel::test::AddressCase cases[] = {
      {"db.okul", "db.okul", 3306, "ecop"},
      {"  db.okul:3307/okuldb  ", "db.okul", 3307, "okuldb"},
      {"db:", "db", 3306, "ecop"},
      {"db:abc", "db", 3306, "ecop"},
      {"db:70000", "db", 3306, "ecop"},
      {"db:+3310", "db", 3310, "ecop"},
      {"db:0", "db", 0, "ecop"},
      {"db:-1", "db", 3306, "ecop"},
      {"[::1]:3310", "[::1]", 3310, "ecop"},
      {"db/", "db", 3306, "ecop"},
      {"db/   ", "db", 3306, "ecop"},
      {"db /  okul ", "db", 3306, "okul"},
      {"db :3310/x", "db ", 3310, "x"},
      {"db/a/b", "db", 3306, "a/b"},
  };
  quorel::test::expect_addresses(cases, [](const std::string& url) {
    auto cfg = ecop_config_from_url(url, " u ", " p ");
    EXPECT_EQ(cfg.user, " u ");
    EXPECT_EQ(cfg.password, " p ");
    return cfg;
  });
}

TEST(EcopError, ClassifiesByCodeThenWords) {
  using K = EcopError::Kind;
  struct Case {
    unsigned code;
    std::string text;
    K kind;
  } cases[] = {
      {0, "ACCESS Denied for user while connecting", K::Auth},
      {0, "Connection refused", K::Connect},
      {0, "Lost connection to server during query", K::Connect},
      {0, "operation timed out", K::Connect},
      {0, "Table 'ecop.dnm_trp' doesn't exist", K::Query},
      {2005, "Unknown server host 'nowhere.invalid' (-2)", K::Connect},
      {2013, "Lost it", K::Connect},
      {1045, "Nope", K::Auth},
      {1044, "No db for you", K::Auth},
      {1049, "Unknown database 'x'", K::Query},
  };
  for (const auto& c : cases) {
    auto e = ecop_error_from_driver(c.code, c.text);
    EXPECT_EQ(e.kind, c.kind) << c.text;
    EXPECT_EQ(e.message, c.text);
  }
  EXPECT_EQ((EcopError{K::Connect, "x"}.text()), "eÇop bağlantısı kurulamadı: x");
  EXPECT_EQ((EcopError{K::Auth, "x"}.text()), "eÇop kimlik doğrulaması reddedildi: x");
  EXPECT_EQ((EcopError{K::Query, "x"}.text()), "eÇop sorgu hatası: x");
}

TEST(EcopRows, ConvertsDateAndTimeOrSaysWhy) {
  auto ok = ecop_convert_row(raw(1, " 2024-03-05 ", " 09:40 "));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->date, d(2024, 3, 5));
  EXPECT_EQ(ok->time, hm(9, 40));
  EXPECT_EQ(ecop_convert_row(raw(1, "2024-03-05", "09:40:00"))->time, hm(9, 40));

  auto bad_date = ecop_convert_row(raw(1, "2024-03-05 10:00:00", "zz"));
  ASSERT_FALSE(bad_date);
  EXPECT_EQ(bad_date.error().text(), "eÇop sorgu hatası: geçersiz Tarih 2024-03-05 10:00:00: trailing input");
  auto bad_time = ecop_convert_row(raw(1, "2024-03-05", " 9h "));
  ASSERT_FALSE(bad_time);
  EXPECT_EQ(bad_time.error().message, "geçersiz Saat  9h : input contains invalid characters");
}

TEST(EcopRows, GroupsConsecutiveRowsOfALesson) {
  std::vector<EcopRow> rows;
  for (auto r : {raw(5, "2024-03-05", "23:40", 11), raw(5, "2024-03-05", "23:40", 11),
                 raw(5, "2024-03-05", "23:40", 12), raw(6, "2024-03-05", "23:50")})
    rows.push_back(*ecop_convert_row(std::move(r)));
  rows.back().raw.per_id.reset();
  rows.back().raw.is_grup = 2;
  auto lessons = ecop_group_lessons(std::move(rows));
  ASSERT_EQ(lessons.size(), 2u);
  EXPECT_EQ(lessons[0].external_id, "5");
  ASSERT_EQ(lessons[0].students.size(), 2u);  // the repeated student once
  EXPECT_EQ(lessons[0].students[0], (EcopPerson{"11", "Ali Veli", std::nullopt}));
  EXPECT_EQ(lessons[0].educators, (std::vector<EcopPerson>{{"7", "Ayşe Öğretmen", std::nullopt}}));
  EXPECT_EQ(lessons[0].end, hm(0, 20));  // wraps past midnight on the same date
  EXPECT_FALSE(lessons[0].is_group);
  EXPECT_TRUE(lessons[1].students.empty());
  ASSERT_EQ(lessons[1].educators.size(), 1u);
  EXPECT_EQ(lessons[1].educators[0].external_id, "");
  EXPECT_TRUE(lessons[1].is_group);
}

// ---- against a real MariaDB -------------------------------------------------------------------

class EcopServer : public test::MariadbSuite {
 protected:
  void SetUp() override {
    server->clear_tables();
    server->exec(R"(USE ecop;
      INSERT INTO dersadlar VALUES (1, ' Matematik ');
      INSERT INTO snfkart VALUES (1, '5-A');
      INSERT INTO perkart VALUES (7, 'Ayşe Öğretmen', '12345678901'), (8, 'Can Hoca', ' ');
      INSERT INTO ogrkart VALUES (11, 'Ali', 'Veli', '11111111111'), (12, NULL, 'Yıldız', NULL);
      INSERT INTO dnm_trp VALUES (15, '2024-03-05', '09:40:00', 1, 7, 1, 1),
                                 (16, '2024-03-05', '08:30:00', NULL, NULL, NULL, NULL),
                                 (17, '2024-03-06', '23:40:00', 0, 8, 1, 1),
                                 (18, '2024-03-06', NULL, 0, 8, 1, 1),
                                 (19, '2024-03-07', '10:00:00', 0, 8, 1, 1);
      INSERT INTO ogr_vtrp VALUES (15, 12), (15, 11), (15, 11), (17, 99))");
  }
  static EcopConfig config(std::string password = std::string(test::MariadbServer::kPassword)) {
    return ecop_config_from_url("127.0.0.1:" + std::to_string(server->port()),
                                std::string(test::MariadbServer::kUser), password);
  }
  static EcopConnection connect() {
    auto c = run_async(ecop_connect(config()));
    if (!c) throw std::runtime_error(c.error().text());
    return std::move(*c);
  }
  static std::string session_value(EcopConnection& c, std::string_view sql) {
    MYSQL* m = c.handle().mysql;
    if (mysql_query(m, std::string(sql).c_str()) != 0) return "error: " + std::string(mysql_error(m));
    MYSQL_RES* r = mysql_store_result(m);
    std::string out;
    if (MYSQL_ROW row = mysql_fetch_row(r); row) out = row[1] ? row[1] : "";
    mysql_free_result(r);
    return out;
  }
};

TEST_F(EcopServer, ReadsARangeAsLessons) {
  auto c = connect();
  auto lessons = run_async(ecop_fetch_range(c, d(2024, 3, 5), d(2024, 3, 6)));
  ASSERT_TRUE(lessons) << lessons.error().text();
  ASSERT_EQ(lessons->size(), 3u);  // the row without Saat and the day after the range stay out
  auto& first = (*lessons)[0];    // ordered by date, then hour
  EXPECT_EQ(first.external_id, "16");
  EXPECT_EQ(first.educators, (std::vector<EcopPerson>{{"", "", std::nullopt}}));
  EXPECT_TRUE(first.students.empty());
  EXPECT_EQ(first.lesson_name, "");
  auto& second = (*lessons)[1];
  EXPECT_EQ(second.external_id, "15");
  EXPECT_EQ(second.lesson_name, "Matematik");
  EXPECT_EQ(second.class_name, "5-A");
  EXPECT_TRUE(second.is_group);
  EXPECT_EQ(second.start, hm(9, 40));
  EXPECT_EQ(second.end, hm(10, 20));
  EXPECT_EQ(second.students, (std::vector<EcopPerson>{{"11", "Ali Veli", "11111111111"}, {"12", "Yıldız", std::nullopt}}));
  auto& third = (*lessons)[2];
  EXPECT_EQ(third.end, hm(0, 20));
  EXPECT_EQ(third.educators[0], (EcopPerson{"8", "Can Hoca", std::nullopt}));
  // A link whose student card is missing still names the student number.
  EXPECT_EQ(third.students, (std::vector<EcopPerson>{{"99", "", std::nullopt}}));

  auto backwards = run_async(ecop_fetch_range(c, d(2024, 3, 6), d(2024, 3, 5)));
  ASSERT_TRUE(backwards);
  EXPECT_TRUE(backwards->empty());
}

TEST_F(EcopServer, ReadsADayAndWritesAnHourBack) {
  auto c = connect();
  auto day = run_async(ecop_fetch_day(c, d(2024, 3, 5)));
  ASSERT_TRUE(day) << day.error().text();
  ASSERT_EQ(day->size(), 2u);
  auto& rec = (*day)[1];
  EXPECT_EQ(rec.id, "15");
  EXPECT_EQ(rec.save_ref, "15");
  EXPECT_EQ(rec.slot, hm(9, 40));
  EXPECT_EQ(rec.current, hm(9, 40));
  EXPECT_EQ(rec.lesson_minutes, 40u);
  EXPECT_EQ(rec.educator.full_name, "Ayşe Öğretmen");
  EXPECT_EQ(rec.students.size(), 2u);
  EXPECT_TRUE(run_async(ecop_fetch_day(c, d(2024, 3, 8)))->empty());

  auto updated = run_async(ecop_update_saat(c, "+15", hm(9, 47)));
  ASSERT_TRUE(updated) << updated.error().text();
  EXPECT_EQ(server->scalar("SELECT CAST(Saat AS CHAR) FROM ecop.dnm_trp WHERE VD_ID = 15"), "09:47:00");

  // A reference that is not a number is refused before any statement reaches the server.
  auto updates_before = server->scalar("SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS WHERE VARIABLE_NAME = 'COM_STMT_PREPARE'");
  struct Case {
    std::string ref;
    std::string text;
  } refusals[] = {{"", "geçersiz VD_ID : cannot parse integer from empty string"},
                  {" 15", "geçersiz VD_ID  15: invalid digit found in string"},
                  {"99999999999999999999", "geçersiz VD_ID 99999999999999999999: number too large to fit in target type"}};
  for (const auto& r : refusals) {
    auto e = run_async(ecop_update_saat(c, r.ref, hm(10, 0)));
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), (EcopError{EcopError::Kind::Query, r.text}));
  }
  EXPECT_EQ(server->scalar("SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS WHERE VARIABLE_NAME = 'COM_STMT_PREPARE'"),
            updates_before);
}

TEST_F(EcopServer, BadStoredValuesFailTheWholeRead) {
  server->exec("USE ecop; ALTER TABLE dnm_trp MODIFY Saat VARCHAR(20) NULL; UPDATE dnm_trp SET Saat = ' 25:99 ' WHERE VD_ID = 17");
  auto c = connect();
  auto r = run_async(ecop_fetch_range(c, d(2024, 3, 1), d(2024, 3, 31)));
  server->exec("USE ecop; UPDATE dnm_trp SET Saat = NULL WHERE VD_ID = 17; ALTER TABLE dnm_trp MODIFY Saat TIME NULL");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "eÇop sorgu hatası: geçersiz Saat  25:99 : input is out of range");
}

TEST_F(EcopServer, ConnectionFailuresAreClassified) {
  auto denied = run_async(ecop_connect(config("wrong")));
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().kind, EcopError::Kind::Auth) << denied.error().text();

  auto closed = test::unused_loopback_port();
  auto refused = run_async(ecop_connect(ecop_config_from_url("127.0.0.1:" + std::to_string(closed), "u", "p")));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, EcopError::Kind::Connect) << refused.error().text();

  auto unknown = run_async(ecop_connect(ecop_config_from_url("nowhere.invalid", "u", "p")), seconds(40));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind, EcopError::Kind::Connect) << unknown.error().text();

  auto no_db = run_async(ecop_connect(ecop_config_from_url("127.0.0.1:" + std::to_string(server->port()) + "/yok",
                                                           std::string(test::MariadbServer::kUser),
                                                           std::string(test::MariadbServer::kPassword))));
  ASSERT_FALSE(no_db);
  EXPECT_NE(no_db.error().kind, EcopError::Kind::Connect);
}

TEST_F(EcopServer, SessionIsPlainWithoutCompressionOrLocalFiles) {
  auto c = connect();
  EXPECT_EQ(session_value(c, "SHOW SESSION STATUS LIKE 'Compression'"), "OFF");
  EXPECT_EQ(session_value(c, "SHOW SESSION STATUS LIKE 'Ssl_cipher'"), "");
  auto path = std::filesystem::temp_directory_path() / "quorel-ecop-infile.txt";
  { std::ofstream(path) << "1\t2\n"; }
  MYSQL* m = c.handle().mysql;
  std::string load = "LOAD DATA LOCAL INFILE '" + path.string() + "' INTO TABLE ogr_vtrp";
  EXPECT_NE(mysql_query(m, load.c_str()), 0);
  std::filesystem::remove(path);
  EXPECT_EQ(server->scalar("SELECT COUNT(*) FROM ecop.ogr_vtrp WHERE VD_ID = 1"), "0");
}

TEST_F(EcopServer, AWriteThatTimesOutIsEndedOnTheServerBeforeItIsReported) {
  // Another session holds the row's lock far past the write's (shortened) time-out.
  MYSQL* holder = mysql_init(nullptr);
  ASSERT_TRUE(mysql_real_connect(holder, "127.0.0.1", std::string(test::MariadbServer::kUser).c_str(),
                                 std::string(test::MariadbServer::kPassword).c_str(), "ecop", server->port(), nullptr, 0))
      << mysql_error(holder);
  std::unique_ptr<MYSQL, decltype(&mysql_close)> holder_guard(holder, &mysql_close);
  ASSERT_EQ(mysql_query(holder, "START TRANSACTION"), 0);
  ASSERT_EQ(mysql_query(holder, "SELECT Saat FROM dnm_trp WHERE VD_ID = 19 FOR UPDATE"), 0) << mysql_error(holder);
  mysql_free_result(mysql_store_result(holder));

  auto cfg = config();
  cfg.statement_timeout_seconds = 1;
  auto c = run_async(ecop_connect(cfg));
  ASSERT_TRUE(c) << c.error().text();
  auto r = run_async(ecop_update_saat(*c, "19", hm(11, 5)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, EcopError::Kind::WriteStopped) << r.error().text();
  EXPECT_TRUE(r.error().text().starts_with("eÇop yazması zaman aşımında durduruldu, kayıt değişmedi: "))
      << r.error().text();
  // Nothing waits on the lock any more, so releasing it changes nothing.
  EXPECT_EQ(server->scalar("SELECT COUNT(*) FROM information_schema.INNODB_TRX WHERE trx_state = 'LOCK WAIT'"), "0");
  ASSERT_EQ(mysql_query(holder, "ROLLBACK"), 0);
  EXPECT_EQ(server->scalar("SELECT CAST(Saat AS CHAR) FROM ecop.dnm_trp WHERE VD_ID = 19"), "10:00:00");

  // The session that settled the write stands in for the lost one.
  auto again = run_async(ecop_update_saat(*c, "19", hm(11, 5)));
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(server->scalar("SELECT CAST(Saat AS CHAR) FROM ecop.dnm_trp WHERE VD_ID = 19"), "11:05:00");
  auto day = run_async(ecop_fetch_day(*c, d(2024, 3, 7)));
  ASSERT_TRUE(day) << day.error().text();
}

TEST_F(EcopServer, AWriteToAStoppedServerIsReportedUnknown) {
  auto cfg = config();
  cfg.statement_timeout_seconds = 1;
  cfg.connect_timeout_seconds = 1;
  auto c = run_async(ecop_connect(cfg));
  ASSERT_TRUE(c) << c.error().text();
  server->pause();
  struct Resume {
    const test::MariadbServer& s;
    ~Resume() { s.resume(); }
  } resume{*server};
  auto r = run_async(ecop_update_saat(*c, "19", hm(11, 5)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, EcopError::Kind::WriteUnknown) << r.error().text();
  EXPECT_TRUE(r.error().text().ends_with("; kayıt sonradan değişebilir")) << r.error().text();
  // The lost session is not used again.
  auto day = run_async(ecop_fetch_day(*c, d(2024, 3, 7)));
  ASSERT_FALSE(day);
  EXPECT_EQ(day.error().kind, EcopError::Kind::Connect);
}

TEST(EcopTls, UsesTlsWhenTheServerOffersIt) {
  test::MariadbServer tls_server({.tls = true});
  auto c = run_async(ecop_connect(ecop_config_from_url("127.0.0.1:" + std::to_string(tls_server.port()),
                                                       std::string(test::MariadbServer::kUser),
                                                       std::string(test::MariadbServer::kPassword))));
  ASSERT_TRUE(c) << c.error().text();
  MYSQL* m = c->handle().mysql;
  ASSERT_EQ(mysql_query(m, "SHOW SESSION STATUS LIKE 'Ssl_cipher'"), 0);
  MYSQL_RES* r = mysql_store_result(m);
  MYSQL_ROW row = mysql_fetch_row(r);
  ASSERT_NE(row, nullptr);
  EXPECT_STRNE(row[1], "");
  mysql_free_result(r);
}
