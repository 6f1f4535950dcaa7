#include "fakes/tds_server.hpp"
#include "libs/yopeck/handle.hpp"
#include "libs/yopeck/yopeck.hpp"
#include "support/address_cases.hpp"
#include "support/mariadb_fixture.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <sybfront.h>
#include <sybdb.h>

using namespace quorel::yopeck;
using namespace std::chrono;
using quorel::fakes::FakeTdsServer;
using quorel::test::run_async;
namespace test = quorel::test;

namespace {

constexpr year_month_day d(int y, unsigned m, unsigned dd) { return year{y} / month{m} / day{dd}; }
constexpr ClockTime hms(int h, int m, int s = 0) { return hours{h} + minutes{m} + seconds{s}; }

std::string text(const YopeckError& e) { return display_yopeck_error(e); }

}  // namespace

TEST(YopeckConfig, ReadsTheStoredAddress) {
  const test::AddressCase cases[] = {
      {"10.0.0.5:1444/YOPECK", "10.0.0.5", 1444, "YOPECK"},
      {"  sunucu / okul  ", "sunucu", 1433, "okul"},
      {"sunucu", "sunucu", 1433, ""},
      {"s:abc/x", "s", 1433, "x"},
      {"s:70000/x", "s", 1433, "x"},
      {"s:/x", "s", 1433, "x"},
      {"s:+/x", "s", 1433, "x"},
      {"s:-5/x", "s", 1433, "x"},
      {"s:+1500/x", "s", 1500, "x"},
      {"s:0/x", "s", 0, "x"},
      {"a:b:1500/x", "a:b", 1500, "x"},
      {"a :1500/x", "a ", 1500, "x"},
      {"sunucu/okul/2024", "sunucu", 1433, "okul/2024"},
      {"SUNUCU\\SQLEXPRESS/x", "SUNUCU\\SQLEXPRESS", 1433, "x"},
  };
  test::expect_addresses(cases, [](const std::string& url) { return yopeck_config_from_url(url, "sa", "pw"); });
  auto integrated = yopeck_config_from_url("s/x", "   ", "secret");
  EXPECT_FALSE(integrated.user);
  EXPECT_EQ(integrated.password, "");
  auto padded = yopeck_config_from_url("s/x", " sa ", " pw ");
  EXPECT_EQ(padded.user, " sa ");
  EXPECT_EQ(padded.password, " pw ");
}

TEST(YopeckHelpers, KeysNamesAndClockValues) {
  EXPECT_EQ(yopeck_saat_key(d(2024, 3, 5), 7, 12, 345), "2024-03-05|7|12|345");
  EXPECT_EQ(yopeck_saat_key(d(2024, 3, 5), -1, 0, -20), "2024-03-05|-1|0|-20");
  EXPECT_EQ(yopeck_full_name(" Ali ", std::nullopt), "Ali");
  EXPECT_EQ(yopeck_full_name(std::nullopt, " Veli"), "Veli");
  EXPECT_EQ(yopeck_full_name(std::nullopt, std::nullopt), "");
  EXPECT_EQ(yopeck_full_name("Ali", "Veli"), "Ali Veli");
  EXPECT_EQ(trimmed_text_or_none(std::string(" \t ")), std::nullopt);
  EXPECT_EQ(trimmed_text_or_none(std::string(" 123 ")), "123");

  struct Billed {
    std::optional<std::string> fatura;
    bool billed;
  } billing[] = {{std::nullopt, false}, {"", false}, {"   ", false}, {"0", false}, {" 0 ", false},
                 {"\t", false},         {"00", true}, {"A12", true}};
  for (const auto& b : billing) EXPECT_EQ(yopeck_is_billed(b.fatura), b.billed) << b.fatura.value_or("NULL");

  EXPECT_EQ(add_minutes_to_time(hms(23, 30), 40), hms(0, 10));
  // 4e9 minutes are 2,777,777 days and 1,120 minutes: 08:00 + 18:40 wraps to 02:40.
  EXPECT_EQ(add_minutes_to_time(hms(8, 0), 4'000'000'000u), hms(2, 40));
  EXPECT_EQ(yopeck_clock_datetime(hms(0, 20)), DateTime{sys_days{d(1899, 12, 30)}} + minutes{20});

  auto at = [](int h, int m, int s = 0) { return DateTime{sys_days{d(1899, 12, 30)}} + hms(h, m, s); };
  EXPECT_EQ(yopeck_lesson_minutes(at(8, 30), std::nullopt), 40u);
  EXPECT_EQ(yopeck_lesson_minutes(at(8, 30), at(8, 30)), 1u);
  EXPECT_EQ(yopeck_lesson_minutes(at(8, 30), at(8, 0)), 1u);
  EXPECT_EQ(yopeck_lesson_minutes(at(8, 30), at(9, 10)), 40u);
  EXPECT_EQ(yopeck_lesson_minutes(at(8, 30), at(9, 9, 59)), 39u);

  EXPECT_EQ(text({YopeckError::Kind::Config, std::string(kYopeckMissingDatabase)}),
            "yapılandırma hatası: veritabanı adı eksik (host:port/veritabani)");
  EXPECT_EQ(text({YopeckError::Kind::Connect, "x"}), "bağlantı hatası: x");
  EXPECT_EQ(text(yopeck_error_from_sql("x")), "sorgu hatası: x");
  EXPECT_EQ(text({YopeckError::Kind::NotUpdated, {}}), "kayıt güncellenemedi (kilitli/faturalı ya da bulunamadı)");
}

TEST(YopeckHelpers, GroupsRowsIntoLessons) {
  auto row = [](std::int32_t perno, std::int32_t stno, std::string group) {
    YopeckRangeRow r;
    r.date = d(2024, 3, 5);
    r.saat_kodu = 7;
    r.perno = perno;
    r.group = std::move(group);
    r.room = "Oda " + std::to_string(perno);
    r.educator = {"Öğretmen " + std::to_string(perno), std::nullopt, perno};
    r.student = {"Öğrenci " + std::to_string(stno), std::nullopt, stno};
    r.start = hms(8, 30);
    return r;
  };
  std::vector<YopeckRangeRow> rows;
  for (int s : {1, 2, 2, 3, 4}) rows.push_back(row(12, s, "Bireysel"));
  rows.push_back(row(13, 9, "bireysel"));
  rows.push_back(row(12, 5, "ignored"));  // same key as the first lesson: its group is dropped
  auto lessons = yopeck_group_lessons(std::move(rows));
  ASSERT_EQ(lessons.size(), 2u);
  EXPECT_EQ(lessons[0].id, "2024-03-05|7|12");
  EXPECT_EQ(lessons[0].students.size(), 6u);  // duplicates kept
  EXPECT_FALSE(lessons[0].is_group);
  EXPECT_EQ(lessons[0].room, "Oda 12");
  EXPECT_EQ(lessons[1].id, "2024-03-05|7|13");
  EXPECT_TRUE(lessons[1].is_group);
}

// ---- against the loopback TDS responder -------------------------------------------------------

class YopeckServer : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.exec(R"(
      INSERT INTO dbo.MerSaat VALUES (1, '1899-12-30 08:30:00.0000000', '1899-12-30 09:10:00.0000000'),
                                     (2, '1899-12-30 09:20:00.0000000', NULL),
                                     (3, '1899-12-30 23:40:00.0000000', '1899-12-30 23:39:59.0000000'),
                                     (4, NULL, NULL);
      INSERT INTO dbo.personel VALUES (12, ' Ayşe ', 'Öğretmen', ' 12345678901 '), (13, 'Can', NULL, '  ');
      INSERT INTO dbo.student VALUES (345, 'Ali', 'Veli', '11111111111'), (346, NULL, 'Yıldız', NULL),
                                     (347, 'Eda', 'Su', NULL);
      INSERT INTO dbo.timetable VALUES
        ('2024-03-05 00:00:00.0000000', 1, 12, 345, 0, NULL, '1899-12-30 09:05:00.0000000', NULL, ' 101 ', NULL),
        ('2024-03-05 00:00:00.0000000', 1, 12, 346, NULL, ' 0 ', NULL, NULL, '101', '  '),
        ('2024-03-05 00:00:00.0000000', 2, 13, 347, 1, NULL, NULL, NULL, NULL, 'Grup A'),
        ('2024-03-05 00:00:00.0000000', 3, 13, 345, 0, 'A12', NULL, NULL, NULL, 'Bireysel'),
        ('2024-03-05 00:00:00.0000000', 3, 13, 346, 0, char(9), NULL, NULL, NULL, 'Bireysel'),
        ('2024-03-05 00:00:00.0000000', 4, 13, 347, 0, NULL, NULL, NULL, NULL, NULL),
        ('2024-03-06 00:00:00.0000000', 1, 12, 345, 0, NULL, NULL, NULL, NULL, NULL),
        ('2024-03-07 10:00:00.0000000', 1, 12, 345, 0, NULL, NULL, NULL, NULL, NULL))");
  }
  YopeckConfig config(std::string database = "YOPECK", std::string password = "yopeck-parola") {
    return yopeck_config_from_url("127.0.0.1:" + std::to_string(fake.port()) + "/" + database, fake.user(), password);
  }
  YopeckConnection connect() {
    auto c = run_async(yopeck_connect(config()));
    if (!c) throw std::runtime_error(text(c.error()));
    return std::move(*c);
  }
  std::optional<std::string> stored(const std::string& column, int saat, int stno) {
    return fake.scalar("SELECT " + column + " FROM dbo.timetable WHERE Tarih = '2024-03-05 00:00:00.0000000' AND SaatKodu = " +
                       std::to_string(saat) + " AND stno = " + std::to_string(stno));
  }
  FakeTdsServer fake;
};

TEST_F(YopeckServer, ReadsADayRowByRow) {
  auto c = connect();
  auto rows = run_async(yopeck_fetch_saat_day(c, d(2024, 3, 5)));
  ASSERT_TRUE(rows) << text(rows.error());
  ASSERT_EQ(rows->size(), 5u);  // the period without a start is skipped
  const auto& first = (*rows)[0];
  EXPECT_EQ(first.id, "2024-03-05|1|12|345");
  EXPECT_EQ(first.save_ref, first.id);
  EXPECT_EQ(first.slot, hms(8, 30));
  EXPECT_EQ(first.current, hms(9, 5));
  EXPECT_EQ(first.lesson_minutes, 40u);
  EXPECT_FALSE(first.locked);
  EXPECT_EQ(first.educator, (YopeckPerson{"Ayşe Öğretmen", "12345678901", 12}));
  EXPECT_EQ(first.students, (std::vector<YopeckPerson>{{"Ali Veli", "11111111111", 345}}));
  const auto& second = (*rows)[1];
  EXPECT_EQ(second.current, hms(8, 30));
  EXPECT_FALSE(second.locked);  // kilit NULL, FaturaNo " 0 "
  EXPECT_EQ(second.students[0], (YopeckPerson{"Yıldız", std::nullopt, 346}));
  EXPECT_TRUE((*rows)[2].locked);       // kilit true
  EXPECT_EQ((*rows)[2].lesson_minutes, 40u);  // no bitsaat
  EXPECT_TRUE((*rows)[3].locked);       // invoiced
  EXPECT_EQ((*rows)[3].lesson_minutes, 1u);
  EXPECT_FALSE((*rows)[4].locked);      // a tab only reads as not invoiced

  auto none = run_async(yopeck_fetch_saat_day(c, d(2024, 3, 8)));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(YopeckServer, TheUpdateIsGuardedAndTyped) {
  auto c = connect();
  auto rows = run_async(yopeck_fetch_saat_day(c, d(2024, 3, 5)));
  ASSERT_TRUE(rows) << text(rows.error());

  auto ok = run_async(yopeck_update_saat(c, (*rows)[0], hms(23, 40)));
  ASSERT_TRUE(ok) << text(ok.error());
  EXPECT_EQ(stored("UyBassaat", 1, 345), "1899-12-30 23:40:00.0000000");
  EXPECT_EQ(stored("UyBitsaat", 1, 345), "1899-12-30 00:20:00.0000000");  // wraps on the same day

  auto sent = fake.received().back();
  EXPECT_EQ(sent.kind, "rpc");
  EXPECT_EQ(sent.sql,
            "UPDATE dbo.timetable SET UyBassaat = @P5, UyBitsaat = @P6 WHERE Tarih = @P1 AND SaatKodu = @P2 AND perno = "
            "@P3 AND stno = @P4 AND kilit = 0 AND (FaturaNo IS NULL OR LTRIM(RTRIM(FaturaNo)) IN ('', '0'))");
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(sent.params, (std::vector<P>{{"@P1", "datetime2"}, {"@P2", "int"}, {"@P3", "int"}, {"@P4", "int"},
                                         {"@P5", "datetime2"}, {"@P6", "datetime2"}}));

  // Locked, invoiced, a tab the guard does not trim, and a row locked after it was read.
  fake.exec("UPDATE dbo.timetable SET kilit = 1 WHERE stno = 346 AND SaatKodu = 1");
  for (std::size_t i : {1u, 2u, 3u, 4u}) {
    auto before = stored("UyBassaat", (*rows)[i].saat_kodu, (*rows)[i].stno);
    auto r = run_async(yopeck_update_saat(c, (*rows)[i], hms(10, 0)));
    ASSERT_FALSE(r) << i;
    EXPECT_EQ(r.error().kind, YopeckError::Kind::NotUpdated) << i;
    EXPECT_EQ(stored("UyBassaat", (*rows)[i].saat_kodu, (*rows)[i].stno), before) << i;
  }
}

TEST_F(YopeckServer, ReadsARangeAsLessons) {
  auto c = connect();
  auto lessons = run_async(yopeck_fetch_lesson_range(c, d(2024, 3, 5), d(2024, 3, 7)));
  ASSERT_TRUE(lessons) << text(lessons.error());
  // 03-07 carries 10:00 and falls outside the range that ends at its midnight.
  ASSERT_EQ(lessons->size(), 4u);
  const auto& first = (*lessons)[0];
  EXPECT_EQ(first.id, "2024-03-05|1|12");
  EXPECT_EQ(first.students.size(), 2u);
  EXPECT_EQ(first.room, "101");
  EXPECT_EQ(first.group, "Bireysel");
  EXPECT_FALSE(first.is_group);
  EXPECT_EQ((*lessons)[1].group, "Grup A");
  EXPECT_TRUE((*lessons)[1].is_group);
  EXPECT_EQ((*lessons)[2].id, "2024-03-05|3|13");
  EXPECT_EQ((*lessons)[3].id, "2024-03-06|1|12");
  auto sent = fake.received().back();
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(sent.params, (std::vector<P>{{"@P1", "datetime2"}, {"@P2", "datetime2"}}));

  auto backwards = run_async(yopeck_fetch_lesson_range(c, d(2024, 3, 7), d(2024, 3, 5)));
  ASSERT_TRUE(backwards);
  EXPECT_TRUE(backwards->empty());
}

TEST_F(YopeckServer, DiscoveryAndConnectionTest) {
  fake.set_databases({{"YOPECK", 5, 0, {"dbo.timetable", "dbo.MerSaat", "dbo.personel", "dbo.student"}},
                      {"A_OKUL", 6, 0, {"dbo.timetable", "dbo.MerSaat", "dbo.personel", "dbo.student"}},
                      {"EKSIK", 7, 0, {"dbo.timetable", "dbo.personel", "dbo.student"}},
                      {"KAPALI", 8, 6, {"dbo.timetable", "dbo.MerSaat", "dbo.personel", "dbo.student"}}});
  // The address's database is ignored: the listing signs in to master.
  auto names = run_async(yopeck_list_databases(config("EKSIK")));
  ASSERT_TRUE(names) << text(names.error());
  EXPECT_EQ(*names, (std::vector<std::string>{"A_OKUL", "YOPECK"}));
  auto sent = fake.received().back();
  EXPECT_EQ(sent.kind, "batch");
  EXPECT_EQ(sent.database, "master");
  EXPECT_EQ(sent.sql, kYopeckDiscoverySql);

  auto name = run_async(yopeck_test_connection(config()));
  ASSERT_TRUE(name) << text(name.error());
  EXPECT_EQ(*name, "YOPECK");

  auto no_db = run_async(yopeck_test_connection(yopeck_config_from_url("127.0.0.1:1", "u", "p")));
  ASSERT_FALSE(no_db);
  EXPECT_EQ(text(no_db.error()), "yapılandırma hatası: veritabanı adı eksik (host:port/veritabani)");
  // The pre-login offers encryption; a server that offers it too, as SQL Server does, protects the
  // login record.
  EXPECT_EQ(fake.last_prelogin_encryption(), 0);
  EXPECT_EQ(fake.last_session_tls(), "login");
}

TEST_F(YopeckServer, ConnectionFailuresAreConnectErrors) {
  auto wrong = run_async(yopeck_connect(config("YOPECK", "yanlış")));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind, YopeckError::Kind::Connect);
  EXPECT_NE(wrong.error().message.find("Login failed"), std::string::npos) << text(wrong.error());

  auto no_db = run_async(yopeck_connect(config("YOK")));
  ASSERT_FALSE(no_db);
  EXPECT_EQ(no_db.error().kind, YopeckError::Kind::Connect) << text(no_db.error());

  auto closed = run_async(yopeck_connect(yopeck_config_from_url(
      "127.0.0.1:" + std::to_string(test::unused_loopback_port()) + "/x", "u", "p")));
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().kind, YopeckError::Kind::Connect);

  for (std::string host : {"nowhere.invalid", "SUNUCU\\SQLEXPRESS"}) {
    auto unknown = run_async(yopeck_connect(yopeck_config_from_url(host + "/x", "u", "p")), seconds(40));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(text(unknown.error()), "bağlantı hatası: could not resolve to any address");
  }

  auto port = std::to_string(fake.port());
  // Never NTLM: a domain login is refused before anything is sent.
  auto domain = run_async(yopeck_connect(yopeck_config_from_url("127.0.0.1:" + port + "/YOPECK", "OKUL\\ali", "p")));
  ASSERT_FALSE(domain);
  EXPECT_EQ(domain.error().kind, YopeckError::Kind::Connect);
  // A blank user name is integrated login through Kerberos; without a ticket it cannot sign in.
  auto integrated = run_async(yopeck_connect(yopeck_config_from_url("127.0.0.1:" + port + "/YOPECK", " ", "p")));
  ASSERT_FALSE(integrated);
  EXPECT_EQ(integrated.error().kind, YopeckError::Kind::Connect) << text(integrated.error());

  // "." stands for this machine.
  auto dot = run_async(yopeck_connect(yopeck_config_from_url(".:" + port + "/YOPECK", fake.user(), fake.password())));
  EXPECT_TRUE(dot) << text(dot.error());
}

// ---- the responder holds the client to SQL Server's rules --------------------------------------

namespace {

thread_local std::string tds_test_message;

int tds_test_capture(DBPROCESS*, DBINT, int, int severity, char* msgtext, char*, char*, int) {
  if (severity > 10 && tds_test_message.empty() && msgtext) tds_test_message = msgtext;
  return 0;
}

// Sends what the call puts on the connection and reads the whole answer; gives the server's first
// error ("" when none) and the first column of the first row as text, with its db-lib type.
struct Answer {
  std::string error;
  std::string value;
  int type = 0;
};

template <class Send>
Answer tds_test_answer(DBPROCESS* p, Send send) {
  tds_test_message.clear();
  auto previous = dbmsghandle(tds_test_capture);
  Answer a;
  if (send()) {
    RETCODE rc;
    while ((rc = dbresults(p)) != NO_MORE_RESULTS && rc != FAIL) {
      STATUS s;
      while ((s = dbnextrow(p)) != NO_MORE_ROWS && s != FAIL) {
        if (!a.value.empty() || dbnumcols(p) < 1 || dbdatlen(p, 1) <= 0) continue;
        a.type = dbcoltype(p, 1);
        char buf[256] = {};
        DBINT n = dbconvert(p, a.type, dbdata(p, 1), dbdatlen(p, 1), SYBCHAR, reinterpret_cast<BYTE*>(buf), sizeof buf - 1);
        if (n > 0) a.value.assign(buf, static_cast<std::size_t>(n));
      }
    }
  }
  dbmsghandle(previous);
  a.error = tds_test_message;
  return a;
}

Answer batch(DBPROCESS* p, const std::string& sql) {
  return tds_test_answer(p, [&] { return dbcmd(p, sql.c_str()) == SUCCEED && dbsqlexec(p) == SUCCEED; });
}

// sp_executesql with the given declaration and int parameters, and one datetime2 when `when` is set.
Answer rpc(DBPROCESS* p, std::string stmt, std::string decl, std::vector<std::pair<std::string, DBINT>> ints,
           std::string when = "") {
  return tds_test_answer(p, [&] {
    if (dbrpcinit(p, "sp_executesql", 0) != SUCCEED) return false;
    dbrpcparam(p, "@stmt", 0, SYBVARCHAR, -1, static_cast<DBINT>(stmt.size()), reinterpret_cast<BYTE*>(stmt.data()));
    dbrpcparam(p, "@params", 0, SYBVARCHAR, -1, static_cast<DBINT>(decl.size()), reinterpret_cast<BYTE*>(decl.data()));
    for (auto& [name, value] : ints) dbrpcparam(p, name.c_str(), 0, SYBINT4, -1, -1, reinterpret_cast<BYTE*>(&value));
    DBDATETIMEALL at{};
    at.date = 45000;
    at.time_prec = 7;
    at.has_date = 1;
    at.has_time = 1;
    if (!when.empty())
      dbrpcparam(p, when.c_str(), 0, SYBMSDATETIME2, -1, sizeof at, reinterpret_cast<BYTE*>(&at));
    return dbrpcsend(p) == SUCCEED && dbsqlok(p) == SUCCEED;
  });
}

}  // namespace

TEST_F(YopeckServer, TheResponderRefusesWhatSqlServerRefuses) {
  auto c = connect();
  DBPROCESS* p = c.handle().dbproc;
  struct Case {
    std::string sql;
    std::string error;
  } batches[] = {
      {"SELECT 1; SELECT 2", "The test responder runs one statement per batch; a second one starts at 'SELECT'."},
      {"SET NOCOUNT ON; SELECT 1", "The test responder runs one statement per batch; a second one starts at 'SELECT'."},
      {"SELECT 1 SELECT 2", "Incorrect syntax near 'SELECT'."},
      {"SELECT name FROM sys.databases LIMIT 1", "Incorrect syntax near 'LIMIT'."},
      {"SELECT 'a' || 'b'", "Incorrect syntax near '||'."},
      {"SELECT typeof(perno) FROM dbo.personel", "'typeof' is not a recognized built-in function name."},
      {"PRAGMA table_info(timetable)", "Could not find stored procedure 'PRAGMA'."},
      {"SELECT stno FROM dbo.timetable WHERE kilit IS 0", "Incorrect syntax near '0'."},
      {"SELECT @P1", "Must declare the scalar variable \"@P1\"."},
      {"UPDATE dbo.timetable SET kilit = 'yes'", "Conversion failed when converting the value to data type bit."},
      {"UPDATE dbo.timetable SET perno = 'on iki'", "Conversion failed when converting the value to data type int."},
      {"UPDATE dbo.timetable SET Tarih = 'dün'", "Conversion failed when converting the value to data type datetime2."},
  };
  for (const auto& b : batches) EXPECT_EQ(batch(p, b.sql).error, b.error) << b.sql;
  EXPECT_EQ(fake.scalar("SELECT COUNT(*) FROM dbo.timetable WHERE kilit = 'yes' OR perno = 'on iki'"), "0");

  // What SQL Server accepts: numbers add, texts join, session options pass.
  auto sum = batch(p, "SELECT 1 + 2");
  EXPECT_EQ(sum.error, "");
  EXPECT_EQ(sum.value, "3");
  EXPECT_TRUE(sum.type == SYBINT4 || sum.type == SYBINTN) << sum.type;
  EXPECT_EQ(batch(p, "SELECT 'a' + N'b'").value, "ab");
  EXPECT_EQ(batch(p, "SET NOCOUNT ON").error, "");
  EXPECT_EQ(batch(p, "USE master;").error, "");
  EXPECT_EQ(batch(p, "SELECT DB_NAME()").value, "master");

  // The declaration against the parameters: names, count and types.
  const std::string q = "SELECT perno FROM dbo.personel WHERE perno = @P1";
  struct Rpc {
    std::string decl;
    std::vector<std::pair<std::string, DBINT>> ints;
    std::string when;
    std::string error;
  } rpcs[] = {
      {"@P1 int", {{"@P1", 12}}, "", ""},
      {"@p1 INT", {{"@P1", 12}}, "", ""},
      {"@P1 datetime2(7)", {{"@P1", 12}}, "", "Operand type clash: int is incompatible with datetime2"},
      {"@P1 int", {}, "@P1", "Operand type clash: datetime2 is incompatible with int"},
      {"@P1 int, @P2 datetime2(0)", {{"@P1", 12}}, "@P2",
       "Operand type clash: datetime2(7) is incompatible with datetime2(0)"},
      {"@P1 int", {{"@P1", 12}, {"@P2", 13}}, "", "Procedure or function sp_executesql has too many arguments specified."},
      {"@P1 int, @P2 int", {{"@P1", 12}}, "",
       "The parameterized query '(@P1 int, @P2 int)" + q + "' expects the parameter '@P2', which was not supplied."},
      {"@Q1 int", {{"@P1", 12}}, "", "@P1 is not a parameter for procedure sp_executesql."},
      {"@P1 integer4", {{"@P1", 12}}, "", "Column, parameter, or variable #1: Cannot find data type integer4."},
      {"@P1 int, @P1 int", {{"@P1", 12}}, "",
       "The variable name '@P1' has already been declared. Variable names must be unique within a query batch or "
       "stored procedure."},
      {"P1 int", {{"@P1", 12}}, "", "Incorrect syntax near 'P1'."},
  };
  for (const auto& r : rpcs) {
    auto a = rpc(p, q, r.decl, r.ints, r.when);
    EXPECT_EQ(a.error, r.error) << r.decl;
    if (r.error.empty()) {
      EXPECT_EQ(a.value, "12") << r.decl;
    }
  }
  EXPECT_EQ(rpc(p, "SELECT perno FROM dbo.personel WHERE perno = @P2", "@P1 int", {{"@P1", 12}}).error,
            "Must declare the scalar variable \"@P2\".");
  // The connection stays usable after every refusal.
  EXPECT_EQ(batch(p, "SELECT DB_NAME()").value, "master");
}

TEST(YopeckTls, TheClientWorksWhateverTheServerAsksOfEncryption) {
  using quorel::fakes::TdsEncryption;
  struct Case {
    TdsEncryption server;
    std::string protection;
  } cases[] = {{TdsEncryption::required, "full"}, {TdsEncryption::offered, "login"}, {TdsEncryption::unsupported, "none"}};
  for (const auto& c : cases) {
    FakeTdsServer fake("yopeck", "yopeck-parola", "YOPECK", c.server);
    fake.exec("INSERT INTO dbo.MerSaat VALUES (1, '1899-12-30 08:30:00.0000000', '1899-12-30 09:10:00.0000000');"
              "INSERT INTO dbo.personel VALUES (12, 'Ayşe', 'Öğretmen', NULL);"
              "INSERT INTO dbo.student VALUES (345, 'Ali', 'Veli', NULL);"
              "INSERT INTO dbo.timetable VALUES ('2024-03-05 00:00:00.0000000', 1, 12, 345, 0, NULL, NULL, NULL, "
              "NULL, NULL)");
    auto config = yopeck_config_from_url("127.0.0.1:" + std::to_string(fake.port()) + "/YOPECK", fake.user(),
                                         fake.password());
    auto conn = run_async(yopeck_connect(config));
    ASSERT_TRUE(conn) << c.protection << ": " << text(conn.error());
    auto rows = run_async(yopeck_fetch_saat_day(*conn, d(2024, 3, 5)));
    ASSERT_TRUE(rows) << c.protection << ": " << text(rows.error());
    ASSERT_EQ(rows->size(), 1u) << c.protection;
    ASSERT_TRUE(run_async(yopeck_update_saat(*conn, (*rows)[0], hms(9, 0)))) << c.protection;
    EXPECT_EQ(fake.scalar("SELECT UyBassaat FROM dbo.timetable"), "1899-12-30 09:00:00.0000000") << c.protection;
    EXPECT_EQ(fake.last_session_tls(), c.protection);
    // A wrong password is refused over TLS as in the clear.
    auto refused = run_async(yopeck_connect(yopeck_config_from_url(
        "127.0.0.1:" + std::to_string(fake.port()) + "/YOPECK", fake.user(), "yanlış")));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("Login failed"), std::string::npos) << text(refused.error());
  }
}
