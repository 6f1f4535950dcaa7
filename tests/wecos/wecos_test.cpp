#include "fakes/wecos_server.hpp"
#include "libs/wecos/wecos.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace quorel::wecos;
using namespace std::chrono;
using quorel::ecop::EcopPerson;
using quorel::fakes::FakeWecosServer;
using quorel::test::run_async;

namespace {

constexpr year_month_day d(int y, unsigned m, unsigned dd) { return year{y} / month{m} / day{dd}; }

std::string parse_error(const std::expected<std::vector<WecosLessonRow>, WecosError>& r) {
  return r ? "ok" : display_wecos_error(r.error());
}

}  // namespace

TEST(WecosClient, BuildsTheCookieHeaderOrRefusesIt) {
  auto c = wecos_client_new("https://wecos.test/app///", "u-1", "");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->base_url(), "https://wecos.test/app");
  EXPECT_EQ(c->cookie_header(), "krm_kod=; wecos_user=u-1");
  for (std::string bad : {"a\nb", "a;b", "a b", "a\tb", "ş"}) {
    auto r = wecos_client_new("https://w", bad, "K");
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(display_wecos_error(r.error()), "WEÇOS yanıtı ayrıştırılamadı: cookie: failed to parse header value");
  }
  EXPECT_EQ(display_wecos_error({WecosError::Kind::Api, 404, ""}), "WEÇOS API hatası 404: ");
  EXPECT_EQ(display_wecos_error({WecosError::Kind::SessionExpired, 0, {}}), "WEÇOS oturumu doldu");
}

TEST(WecosGrid, TheRequestBody) {
  auto body = datatables_form_body("Ogrkart", kWecosStudentColumns, 5000, {{"Tarih", "05-03-2026"}, {"x", "a b ş"}});
  ASSERT_TRUE(body.starts_with("data=%5B%7B%22name%22%3A%22sEcho%22%2C%22value%22%3A1%7D%2C%7B"));
  EXPECT_NE(body.find("%22a%20b%20%C5%9F%22"), std::string::npos);  // blank as %20, UTF-8 bytes
  EXPECT_EQ(body.find('+'), std::string::npos);
  EXPECT_EQ(wecos_lesson_query(d(2026, 3, 5)),
            "/?act=programlar&act2=EgitmenProgramlari&__pg_id__=P3220&Donem=202603&grid=1&table_id=DnmTrp");
  EXPECT_NE(datatables_form_body("T", "", 1, {}).find("%22iColumns%22%2C%22value%22%3A1%7D"), std::string::npos);
}

TEST(WecosGrid, ParsesPeopleLeniently) {
  auto people = parse_people_rows(R"({"aaData":[
      ["1","<b>Ali Veli</b>","x","12345678901"],
      ["2","   ","x","1"],
      ["3",null],
      "not a row",
      ["4","Ayşe","x","123 456 789 01"],
      ["5","Can","x","1234567890"],
      ["6","Eda","x",12345678901]]})",
                                  "SiraNo,AdSoyad,Yas,TCNo");
  ASSERT_TRUE(people);
  EXPECT_EQ(*people, (std::vector<EcopPerson>{{"", "Ali Veli", "12345678901"},
                                              {"", "Ayşe", "123 456 789 01"},
                                              {"", "Can", std::nullopt},
                                              {"", "Eda", "12345678901"}}));
  auto fail = [](std::string_view body, std::string_view cols) {
    auto r = parse_people_rows(body, cols);
    return r ? std::string("ok") : display_wecos_error(r.error());
  };
  EXPECT_EQ(fail("[]", "AdSoyad,TCNo"), "WEÇOS yanıtı ayrıştırılamadı: aaData yok");
  EXPECT_EQ(fail(R"({"aaData":[]})", "AdSoyad"), "WEÇOS yanıtı ayrıştırılamadı: TCNo sütunu yok");
  EXPECT_EQ(fail(R"({"aaData":[]})", "TCNo"), "WEÇOS yanıtı ayrıştırılamadı: AdSoyad sütunu yok");
  EXPECT_TRUE(fail("<html>", "AdSoyad,TCNo").starts_with("WEÇOS yanıtı ayrıştırılamadı: people grid JSON: "));
}

TEST(WecosGrid, ParsesLessonRows) {
  auto rows = parse_lesson_rows(R"({"aaData":[
      "skipped",
      ["05-03-2026","09:30","1","Öğretmen <i>A</i>",[{"OgrAdi":"  Ayşe "},{"OgrAdi":""},{"x":1},"bare"],"5-A","Mat","id-1"],
      ["2026-03-05","09:30:00",1,"B",null,"","","",""],
      ["05-03-2026","9.30",1.0,"C"],
      ["05-03-2026","10:00","01","D",[],"","",""]],
    "rowAttributes":[{"PerID":99},{"PerID":17,"row_id":"r-1"},{"perid":"p-2","row_id":"r-2"},{"row_id":"r-3"},{}]})",
                                "Tarih,Saat,IsGrup,PerAdi,OgrAdlari,SnfID,MdlNames,IdEncoded");
  ASSERT_TRUE(rows) << parse_error(rows);
  ASSERT_EQ(rows->size(), 4u);
  const auto& a = (*rows)[0];
  EXPECT_EQ(a.id, "id-1");
  EXPECT_EQ(a.per_id, "17");  // attributes by position over all elements
  EXPECT_EQ(a.educator_name, "Öğretmen A");
  EXPECT_EQ(a.student_names, (std::vector<std::string>{"Ayşe"}));
  EXPECT_EQ(a.time, hours{9} + minutes{30});
  EXPECT_EQ(a.date, d(2026, 3, 5));
  EXPECT_TRUE(a.is_group);
  const auto& b = (*rows)[1];
  EXPECT_EQ(b.id, "");  // an empty IdEncoded wins over row_id
  EXPECT_EQ(b.per_id, "p-2");
  EXPECT_EQ(b.time, hours{9} + minutes{30});
  EXPECT_FALSE(b.date);  // not day-month-year
  EXPECT_TRUE(b.is_group);
  const auto& c = (*rows)[2];
  EXPECT_EQ(c.id, "r-3");  // a short row takes row_id
  EXPECT_FALSE(c.time);
  EXPECT_FALSE(c.is_group);
  EXPECT_FALSE((*rows)[3].is_group);
  EXPECT_EQ(parse_error(parse_lesson_rows(R"({"aaData":{}})", "Tarih")), "WEÇOS yanıtı ayrıştırılamadı: aaData yok");
  EXPECT_TRUE(parse_lesson_rows(R"({"aaData":[]})", "")->empty());
}

TEST(WecosGrid, IdentityLookupYieldsOnlyUnambiguousNumbers) {
  auto lookup = build_identity_lookup({{"", "Ali  Veli", "11111111111"},
                                       {"", "Ayşe Kaya", "22222222222"},
                                       {"", "AYŞE KAYA", "33333333333"},
                                       {"", "Can Su", "44444444444"},
                                       {"", "can su", "44444444444"},
                                       {"", "Eda Nur", std::nullopt},
                                       {"", "Eda Nur", "55555555555"},
                                       {"", "Eda Nur", std::nullopt}});
  EXPECT_EQ(lookup_identity(lookup, "ali veli"), "11111111111");
  EXPECT_EQ(lookup_identity(lookup, "Ayşe Kaya"), std::nullopt);
  EXPECT_EQ(lookup_identity(lookup, "CAN SU"), "44444444444");
  EXPECT_EQ(lookup_identity(lookup, "Eda Nur"), std::nullopt);
  EXPECT_EQ(lookup_identity(lookup, "Yok"), std::nullopt);
}

// ---- against the loopback WEÇOS ---------------------------------------------------------------

class WecosServer : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.set_students(R"({"aaData":[[1,"Ali  Veli","a","b","c","d","e","f","g","h","i","j","k","l","m","n","o","11111111111","9"]]})");
    fake.set_staff(R"({"aaData":[[1,"Ayşe Öğretmen","a","b","c","d","e","f","g","h","i","j","k","l","m","n","o","22222222222","x"]]})");
    // Columns: SiraNo,TarihSaat,Tarih,Saat,IsGrup,PerID,PerAdi,OgrAdlari,SnfID,MdlNames,PhotoUrl,Unvan,KisaAd,MebDurum,MebDurumId,RprBts,IdEncoded
    fake.set_lessons("05-03-2026", R"({"aaData":[
        [1,"","05-03-2026","23:40","0","7","Ayşe Öğretmen",[{"OgrAdi":"ali veli"}],"5-A","Mat","","","","","","","L1"],
        [2,"","","10:00","1","7","Ayşe Öğretmen",[],"","","","","","","","","L2"],
        [3,"","05-03-2026","","1","7","Ayşe Öğretmen",[],"","","","","","","","","L3"]],
      "rowAttributes":[{"PerID":7},{"PerID":7},{"PerID":7}]})");
    fake.set_lessons("07-03-2026", R"({"aaData":[[1,"","07-03-2026","08:00","0","8","Can",[],"","","","","","","","","L4"]]})");
  }
  WecosClient client() { return *wecos_client_new(fake.base_url() + "/", "u-123", "K42"); }
  FakeWecosServer fake;
};

TEST_F(WecosServer, ReadsARangeAsLessonsWithIdentityNumbers) {
  auto c = client();
  auto lessons = run_async(wecos_fetch_lessons(c, d(2026, 3, 5), d(2026, 3, 7)));
  ASSERT_TRUE(lessons) << display_wecos_error(lessons.error());
  EXPECT_EQ(fake.log(), (std::vector<std::string>{"Ogrkart", "Perkart", "DnmTrp 05-03-2026", "DnmTrp 06-03-2026",
                                                   "DnmTrp 07-03-2026"}));
  // The row without a time is skipped; the one without a date takes the requested day.
  ASSERT_EQ(lessons->size(), 3u);
  const auto& first = (*lessons)[0];
  EXPECT_EQ(first.external_id, "L1");
  EXPECT_EQ(first.educators, (std::vector<EcopPerson>{{"7", "Ayşe Öğretmen", "22222222222"}}));
  EXPECT_EQ(first.students, (std::vector<EcopPerson>{{"", "ali veli", "11111111111"}}));
  EXPECT_EQ(first.end, minutes{20});
  EXPECT_EQ(first.date, d(2026, 3, 5));
  EXPECT_EQ((*lessons)[1].date, d(2026, 3, 5));
  EXPECT_EQ((*lessons)[2].external_id, "L4");

  auto records = run_async(wecos_fetch_day_records(c, d(2026, 3, 7)));
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), 1u);
  EXPECT_EQ((*records)[0].save_ref, "L4");
  EXPECT_EQ((*records)[0].current, (*records)[0].slot);
  EXPECT_EQ((*records)[0].lesson_minutes, 40u);
}

TEST_F(WecosServer, FailuresOfTheSessionAndTheServer) {
  auto c = client();
  struct Case {
    FakeWecosServer::Mode mode;
    std::string text;
  } cases[] = {
      {FakeWecosServer::Mode::expired, "WEÇOS oturumu doldu"},
      {FakeWecosServer::Mode::expired_body, "WEÇOS oturumu doldu"},
      {FakeWecosServer::Mode::error500, "WEÇOS API hatası 500: <html>?act=login KimlikDogrula</html>"},
      {FakeWecosServer::Mode::redirect_away, "redirect to another origin refused: 127.0.0.2:9"},
  };
  for (const auto& k : cases) {
    fake.set_mode(k.mode);
    auto r = run_async(wecos_fetch_lessons(c, d(2026, 3, 5), d(2026, 3, 5)));
    ASSERT_FALSE(r);
    EXPECT_EQ(display_wecos_error(r.error()), k.text);
  }
  fake.set_mode(FakeWecosServer::Mode::normal);
  auto backwards = run_async(wecos_fetch_lessons(c, d(2026, 3, 7), d(2026, 3, 5)));
  ASSERT_TRUE(backwards);
  EXPECT_TRUE(backwards->empty());
  for (const auto& line : fake.log()) EXPECT_FALSE(line.starts_with("refused")) << line;

  auto wrong = *wecos_client_new(fake.base_url(), "u-999", "K42");
  auto r = run_async(wecos_fetch_lessons(wrong, d(2026, 3, 5), d(2026, 3, 5)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, WecosError::Kind::Api);
  EXPECT_EQ(r.error().status, 400);
}
