// The strict reply readers and the request builders, byte for byte.
#include "libs/lila/replies.hpp"
#include "libs/lila/v4.hpp"
#include "libs/lila/v6.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace quorel::lila {
namespace {

using namespace std::chrono;

std::string err_of(const auto& r) { return r ? std::string("ok") : r.error().text; }

TEST(Envelope, DecodesOrRefuses) {
  auto empty = decode_envelope<StudentRow>(R"({"d":{"rows":[]}})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->rows.empty());
  EXPECT_EQ(empty->total, 0);

  auto api = decode_envelope<StudentRow>(R"({"d":{"rows":[{"SNO":1}],"Error":true,"ErrorMessage":"yetki yok"}})");
  EXPECT_EQ(api.error(), LilaError::api("yetki yok"));
  EXPECT_EQ(decode_envelope<StudentRow>(R"({"d":{"rows":[],"Error":true}})").error(), LilaError::api(""));

  auto ok = decode_envelope<StudentRow>(R"( {"d":{"Total":9,"rows":[[3,0,"1"]],"ErrorMessage":"x","extra":{"a":[1]}}} )");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->total, 0);
  EXPECT_EQ(ok->rows[0].SNO, 3);
  EXPECT_EQ(ok->rows[0].TcKimlikNo, "1");

  struct Case {
    const char* body;
    const char* contains;
  };
  const Case refusals[] = {
      {R"({"d":{"Error":true}})", "missing field `rows`"},
      {R"({"d":{"rows":[],"ErrorMessage":null}})", "invalid type: null"},
      {R"({"d":null})", "invalid type: null"},
      {R"({})", "missing field `d`"},
      {R"({"D":{"rows":[]}})", "missing field `d`"},
      {R"({"d":{"Rows":[]}})", "missing field `rows`"},
      {R"({"d":{"rows":[{"SNO":"1"}]}})", "invalid type"},
      {R"({"d":{"rows":[{"SNO":1.5}]}})", "invalid type"},
      {R"({"d":{"rows":[{"SNO":null}]}})", "invalid type: null"},
      {R"({"d":{"rows":[{"SNO":99999999999999999999}]}})", "invalid type"},
      {R"({"d":{"rows":[{"OgrenciNo":1}]}})", "missing field `SNO`"},
      {R"({"d":{"rows":[{"SNO":1,"TcKimlikNo":null}]}})", "invalid type: null"},
      {R"({"d":{"rows":[],"rows":[]}})", "duplicate field `rows`"},
      {R"({"d":{"rows":[]}} x)", "trailing characters"},
      {R"({"d":[0,false,""]})", "invalid length 3, expected struct EnvelopeData with 4 elements"},
  };
  for (const auto& c : refusals) {
    auto r = decode_envelope<StudentRow>(c.body);
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error().kind, LilaError::Kind::Unexpected) << c.body;
    EXPECT_TRUE(r.error().text.starts_with("envelope decode failed: ")) << r.error().text;
    EXPECT_NE(r.error().text.find(c.contains), std::string::npos) << c.body << " -> " << r.error().text;
  }
}

TEST(Envelope, PlanRowsAndLessonHours) {
  auto plans = decode_envelope<PlanRow>(
      R"({"d":{"total":1,"rows":[{"cssClass":"x","data_item":{"SNO":null,"Tarih":null,"SaatAd":"1. Ders","Ogrenciler":[{"AdSoyad":"A"}]}}]}})");
  ASSERT_TRUE(plans);
  const auto& item = plans->rows[0].data_item;
  EXPECT_EQ(item.SNO, std::nullopt);
  EXPECT_EQ(item.Tarih.value, "");
  EXPECT_EQ(item.Ogrenciler[0].OgrenciID, std::nullopt);
  EXPECT_TRUE(item.Personeller.empty());
  EXPECT_EQ(err_of(decode_envelope<PlanRow>(R"({"d":{"rows":[{"data_item":{"Ogrenciler":null}}]}})")).find("invalid type: null") !=
                std::string::npos,
            true);

  auto saat = decode_envelope<SaatRow>(R"({"d":{"rows":[{"PlanID":1,"PlanOgrenciID":2,"OgrenciID":3,"DersSaat":"9","DersDakika":null}]}})");
  ASSERT_TRUE(saat);
  EXPECT_EQ(saat->rows[0].DersSaat, "9");
  EXPECT_EQ(saat->rows[0].DersDakika, std::nullopt);
  EXPECT_NE(err_of(decode_envelope<SaatRow>(R"({"d":{"rows":[{"PlanID":1,"OgrenciID":3}]}})")).find("missing field `PlanOgrenciID`"),
            std::string::npos);
  EXPECT_NE(err_of(decode_envelope<SaatRow>(R"({"d":{"rows":[{"PlanID":1,"PlanOgrenciID":2,"OgrenciID":3,"DersSaat":9}]}})")).find("invalid type"),
            std::string::npos);

  auto defs = decode_envelope<DersSaatRow>(
      R"({"d":{"rows":[{"SNO":1,"MebbisSaat":9,"MebbisDakika":"05"},{"SNO":2,"MebbisSaat":"9","MebbisDakika":null},{"SNO":3,"MebbisSaat":-3}]}})");
  ASSERT_TRUE(defs);
  EXPECT_EQ(defs->rows[0].MebbisSaat.value, "9");
  EXPECT_EQ(defs->rows[1].MebbisSaat.value, "9");
  EXPECT_EQ(defs->rows[1].MebbisDakika.value, "");
  EXPECT_EQ(defs->rows[2].MebbisSaat.value, "-3");
  EXPECT_EQ(defs->rows[0].Sira, 0);
  for (const char* bad : {"9.5", "1e2", "true", "[9]", "18446744073709551615", "{}"}) {
    auto r = decode_envelope<DersSaatRow>(std::string(R"({"d":{"rows":[{"SNO":1,"MebbisSaat":)") + bad + "}]}}");
    ASSERT_FALSE(r) << bad;
    EXPECT_NE(r.error().text.find(kStringOrNumberError), std::string::npos) << r.error().text;
  }
  EXPECT_NE(err_of(decode_envelope<DersSaatRow>(R"({"d":{"rows":[{"Ad":"x"}]}})")).find("missing field `SNO`"), std::string::npos);
}

TEST(Replies, SaveResultEventsAndMoves) {
  EXPECT_FALSE(lila_v4_decode_save_result(R"({"Error": false})")->Error);
  EXPECT_NE(lila_v4_decode_save_result("{}").error().find("missing field `Error`"), std::string::npos);
  EXPECT_FALSE(lila_v4_decode_save_result(R"({"Error":"false"})"));

  auto env = read_events_envelope("{}");
  ASSERT_TRUE(env);
  EXPECT_TRUE(env->Rows.empty());
  auto lower = read_events_envelope(R"({"rows":[{"id":"1"}]})");
  ASSERT_TRUE(lower);
  EXPECT_TRUE(lower->Rows.empty());
  auto ev = read_events_envelope(R"({"Rows":[{"id":"1","personelAd":null,"ogrenci":[{"OgrenciAdSoyad":"A","id":5}]},{"personelAd":""}]})");
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->Rows[0].personelAd, std::nullopt);
  EXPECT_EQ(ev->Rows[0].ogrenci[0].OgrenciAdSoyad, "A");
  EXPECT_EQ(ev->Rows[1].personelAd, std::string());
  EXPECT_FALSE(read_events_envelope(R"({"Rows":[{"ogrenci":null}]})"));
  EXPECT_FALSE(read_events_envelope(R"({"Rows":[{"id":12}]})"));
  EXPECT_FALSE(read_events_envelope(R"({"Rows":[]} [])"));
  EXPECT_FALSE(read_move_result(R"({"Error":true,"ErrorMessage":"tek"})"));
  auto move = read_move_result(R"({"Error":true,"ErrorMessage":["a","b"]})");
  ASSERT_TRUE(move);
  EXPECT_EQ(move->ErrorMessage.size(), 2u);
}

TEST(Requests, V4PageWebMethodsByteForByte) {
  const Date d = year{2025} / 3 / 5;
  auto students = student_list_request("http://h/L", -2, 500, d);
  EXPECT_EQ(students.method, "POST");
  EXPECT_EQ(students.url, "http://h/L/CPanel/LisansTanim.aspx/GetOgrenciTanimlari");
  EXPECT_EQ(students.body,
            R"({"filter":{"Ad":"","AdSoyad":"","AyrilanGoster":true,"FirmaID":0,"OgrenciNo":0,"OzurTipiID":"0","SNO":[],"Soyad":"","Tarih":"05.03.2025","TcKimlikNo":"","Tipi":1,"UcretTipi":"0"},"selector":{"page":-2,"rows":500}})");
  EXPECT_EQ(students.headers, (net::Headers{{"Content-Type", "application/json"}}));

  auto personnel = personnel_list_request("http://h/L", 1, 500);
  EXPECT_EQ(personnel.method, "GET");
  EXPECT_EQ(personnel.url,
            "http://h/L/CPanel/LisansTanim.aspx/GetPersonelTanimlari?selector=%7B%22page%22%3A1%2C%22rows%22%3A500%7D"
            "&filter=%7B%22Ad%22%3A%22%22%2C%22AdSoyad%22%3A%22%22%2C%22AyrilanGoster%22%3Atrue%2C%22SNO%22%3A0%2C%22Soyad%22%3A%22%22"
            "%2C%22TcKimlikNo%22%3A%22%22%2C%22Tipi%22%3A1%2C%22UnvanID%22%3A%220%22%7D");
  EXPECT_EQ(personnel.headers, (net::Headers{{"Content-Type", "application/json; charset=utf-8"}}));
  EXPECT_TRUE(personnel.body.empty());

  EXPECT_EQ(plan_list_request("http://h/L", 2025, 3, {7, -8}).body,
            R"({"filter":{"Ay":"3","DerslikID":[],"OgrenciID":[],"PersonelID":["7","-8"],"Yil":"2025"}})");
  EXPECT_EQ(plan_list_request("http://h/L", 2025, 3, {}).body,
            R"({"filter":{"Ay":"3","DerslikID":[],"OgrenciID":[],"PersonelID":[],"Yil":"2025"}})");
  EXPECT_EQ(lesson_hour_definitions_request("http://h/L/", 500).url,
            "http://h/L//CPanel/LisansTanim.aspx/GetDersSaatTanimlari?selector=%7B%22page%22%3A1%2C%22rows%22%3A500%7D"
            "&filter=%7B%22Ad%22%3A%22%22%2C%22FirmaID%22%3A0%2C%22SNO%22%3A0%7D");
  EXPECT_EQ(student_hours_request("http://h/L", d).body,
            R"({"filter":{"Ay":3,"BasTarih":"05.03.2025","BitTarih":"05.03.2025","DersSure":40,"DerslikAd":null,"FirmaID":0,"OgrenciAdSoyad":null,"PersonelAdSoyad":null,"Yil":2025},"selector":{"order":"asc","page":1,"rows":500,"sort":null}})");
}

TEST(Requests, V6PlanningFormsAreMultipart) {
  const Date d = year{2024} / 12 / 15;
  auto fill = build_fill_personel_request("http://h/L///", d, year{2024} / 12 / 16, "guid", -3, "tok");
  EXPECT_EQ(fill.url, "http://h/L/YPlanlama/FillPersonel");
  ASSERT_EQ(fill.headers.size(), 1u);
  std::smatch m;
  static const std::regex ct("multipart/form-data; boundary=([0-9a-f]{16}-[0-9a-f]{16}-[0-9a-f]{16}-[0-9a-f]{16})");
  ASSERT_TRUE(std::regex_match(fill.headers[0].second, m, ct)) << fill.headers[0].second;
  const std::string b = "--" + m[1].str();
  auto part = [&](const char* name, const char* value) {
    return b + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
  };
  EXPECT_EQ(fill.body, part("Donem", "2024-12") + part("Start", "2024-12-15") + part("End", "2024-12-16") +
                           part("EgitimTuruID", "guid") + part("SeansTipi", "-3") + part("ProgramID", "") +
                           part("EgitimGrupID", "") + part("EgitimSekliID", "") + part("SemtID", "") +
                           part("__RequestVerificationToken", "tok") + b + "--\r\n");
  auto events = build_data_events_request("http://h/L", d, d, "guid", 1, {"a", "b", "c"}, "tok");
  EXPECT_NE(events.body.find("name=\"__RequestVerificationToken\"\r\n\r\ntok\r\n"), std::string::npos);
  auto pos_a = events.body.find("name=\"PersonelID\"\r\n\r\na\r\n");
  auto pos_c = events.body.find("name=\"PersonelID\"\r\n\r\nc\r\n");
  EXPECT_LT(events.body.find("tok\r\n"), pos_a);
  EXPECT_LT(pos_a, pos_c);
  EXPECT_EQ(build_data_events_request("http://h/L", d, d, "guid", 1, {}, "tok").body.find("PersonelID"), std::string::npos);
  EXPECT_NE(random_boundary(), random_boundary());
  EXPECT_EQ(build_people_page_request("http://h/L//", "Ogrenci", 1000, 2).url,
            "http://h/L/Ogrenci?PageSize=1000&PageNumber=2&AyrilanGoster=false");
}

}  // namespace
}  // namespace quorel::lila
