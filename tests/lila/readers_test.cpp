// The strict date, time and integer readers and the pure page readers of the Lila client.
#include "libs/lila/parse.hpp"
#include "util/regex.hpp"
#include "util/calendar.hpp"
#include "wire/text.hpp"

#include <gtest/gtest.h>

namespace quorel::lila {
namespace {

using namespace std::chrono;

std::string reason_of(const auto& r) { return r ? std::string("ok") : r.error(); }

TEST(StrictReaders, DatesTimesAndIntegers) {
  struct Case {
    std::string text;
    std::string date, dmy, hm, hms;
  };
  const Case cases[] = {
      {"2025-03-04", "ok", "input contains invalid characters", "input contains invalid characters", "input contains invalid characters"},
      {"2025-3-4", "ok", "input contains invalid characters", "input contains invalid characters", "input contains invalid characters"},
      {"2025-02-30", "input is out of range", "input contains invalid characters", "input contains invalid characters", "input contains invalid characters"},
      {"2025-03-04T00:00", "trailing input", "input contains invalid characters", "input contains invalid characters", "input contains invalid characters"},
      {"2025-03", "premature end of input", "input contains invalid characters", "input contains invalid characters", "input contains invalid characters"},
      {"", "premature end of input", "premature end of input", "premature end of input", "premature end of input"},
      {"04.03.2025", "input contains invalid characters", "ok", "input contains invalid characters", "input contains invalid characters"},
      {"31.02.2025", "input contains invalid characters", "input is out of range", "input contains invalid characters", "input contains invalid characters"},
      {"09:30", "input contains invalid characters", "input contains invalid characters", "ok", "premature end of input"},
      {"9:5", "input contains invalid characters", "input contains invalid characters", "ok", "premature end of input"},
      {"25:00", "input contains invalid characters", "input contains invalid characters", "input is out of range", "premature end of input"},
      {"09:30:15", "input contains invalid characters", "input contains invalid characters", "trailing input", "ok"},
      {"09:30:15.5", "input contains invalid characters", "input contains invalid characters", "trailing input", "trailing input"},
      {" 09:30", "input contains invalid characters", "input contains invalid characters", "input contains invalid characters", "input contains invalid characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(reason_of(util::parse_date_checked(c.text)), c.date);
    EXPECT_EQ(reason_of(util::parse_date_dmy_checked(c.text)), c.dmy);
    EXPECT_EQ(reason_of(util::parse_time_hm_checked(c.text)), c.hm);
    EXPECT_EQ(reason_of(util::parse_time_hms_checked(c.text)), c.hms);
  }
  EXPECT_EQ(*util::parse_date_checked("2025-3-4"), year{2025} / 3 / 4);
  EXPECT_EQ(*util::parse_time_hms_checked("23:59:58"), seconds{86398});

  EXPECT_EQ(*wire::parse_i64_checked("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(*wire::parse_i64_checked("+42"), 42);
  EXPECT_EQ(wire::parse_i64_checked("9223372036854775808").error(), "number too large to fit in target type");
  EXPECT_EQ(wire::parse_i64_checked("-9223372036854775809").error(), "number too small to fit in target type");
  EXPECT_EQ(wire::parse_i32_checked("").error(), "cannot parse integer from empty string");
  EXPECT_EQ(wire::parse_i32_checked("-").error(), "invalid digit found in string");
  EXPECT_EQ(wire::parse_i32_checked("1 2").error(), "invalid digit found in string");
  EXPECT_EQ(wire::parse_i32_checked("2147483648").error(), "number too large to fit in target type");
  EXPECT_EQ(wire::parse_u32_checked("-1").error(), "invalid digit found in string");
  EXPECT_EQ(*wire::parse_u32_checked("+09"), 9u);
  EXPECT_EQ(wire::i64_to_string(-3), "-3");
}

TEST(Regex, UnicodeClassesAnchorsAndEscapes) {
  auto eleven = util::Regex::fixed("^\\d{11}$");
  EXPECT_TRUE(eleven->contains("12345678901"));
  EXPECT_TRUE(eleven->contains("\u0661\u0662\u0663\u0664\u0665\u0666\u0667\u0668\u0669\u0660\u0661"));
  EXPECT_FALSE(eleven->contains("12345678901\n"));  // $ only at the very end
  EXPECT_FALSE(eleven->contains("1234567890"));
  auto literal = util::Regex::fixed("a" + util::regex_escape("x.(y)*") + "b");
  EXPECT_TRUE(literal->contains("ax.(y)*b"));
  EXPECT_FALSE(literal->contains("axZ(y)b"));
  EXPECT_EQ(util::Regex::fixed("(?s)<[^>]+>")->remove_all("<b>Aaa</b><br>Bbb"), "AaaBbb");
  EXPECT_FALSE(util::Regex::compile("(unclosed").has_value());
}

TEST(Addresses, NormalisationAndCandidates) {
  struct Case {
    std::string typed;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {" https://host/LilaMobil/ ", {"https://host/LilaMobil", "https://host"}},
      {"http://host:8080", {"http://host:8080/LilaMobil", "http://host:8080"}},
      {"http://host/Lila/default.aspx", {"http://host/Lila/default.aspx", "http://host/LilaMobil", "http://host"}},
      {"https://host/", {"https://host/LilaMobil", "https://host"}},
      {"ftp://host", {"ftp://host/LilaMobil", "ftp://host"}},
      {"/ /", {"/ /LilaMobil", "/ "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    if (c.typed == "/ /") {
      // A blank between two slashes is not trimmed away; without "://" it has no scheme.
      EXPECT_EQ(lila_normalize_base_url(c.typed).error().text, "base url '/ ' has no scheme (http:// or https://)");
      continue;
    }
    EXPECT_EQ(*lila_normalize_base_url(c.typed), c.want);
  }
  EXPECT_EQ(lila_normalize_base_url("  ///  ").error(), LilaError::login_parse("base url is empty"));
  EXPECT_EQ(lila_normalize_base_url("host/Lila").error(),
            LilaError::login_parse("base url 'host/Lila' has no scheme (http:// or https://)"));
}

TEST(Addresses, BaseFromFinalAddressAndFormTargets) {
  auto v6 = [](const char* u) { return lila_v6_base_from_url(*parse_url(u)); };
  auto v4 = [](const char* u) { return lila_v4_base_from_url(*parse_url(u)); };
  EXPECT_EQ(v6("https://host/LilaMobil/Account/Login?ReturnUrl=%2F"), "https://host/LilaMobil");
  EXPECT_EQ(v6("https://host/Account/Login"), "https://host");
  EXPECT_EQ(v6("https://host:443/a/Account/b/Account"), "https://host/a");
  EXPECT_EQ(v4("http://host:8080/Lila/default.aspx"), "http://host:8080/Lila");
  EXPECT_EQ(v4("http://host/Lila/"), "http://host/Lila");
  EXPECT_EQ(v4("http://host:80/default.aspx"), "http://host");
  EXPECT_EQ(v4("http://host/Lila/Giris"), "http://host/Lila/Giris");

  EXPECT_EQ(*lila_resolve_url("http://host:8080/Lila", "/Account/Login"), "http://host:8080/Account/Login");
  EXPECT_EQ(*lila_resolve_url("http://host:8080/Lila", "Account/Login"), "http://host:8080/Lila/Account/Login");
  EXPECT_EQ(*lila_resolve_url("http://host:8080/Lila", "https://other/x"), "https://other/x");
  EXPECT_EQ(*lila_resolve_url("http://host:8080/Lila", ""), "http://host:8080/Lila/");
  EXPECT_EQ(lila_resolve_url("host/Lila", "/x").error(),
            LilaError::login_parse("base url 'host/Lila': relative URL without a base"));
  EXPECT_EQ(lila_resolve_url("http://host:99999/", "/x").error().kind, LilaError::Kind::LoginParse);
}

TEST(PageTest, ClassifiesLoginPages) {
  EXPECT_EQ(lila_classify_login_page("__VIEWSTATE txtPass"), LilaGeneration::V4);
  EXPECT_EQ(lila_classify_login_page("__VIEWSTATE __RequestVerificationToken btnGiris"), LilaGeneration::V4);
  EXPECT_EQ(lila_classify_login_page("404 __RequestVerificationToken"), LilaGeneration::V6);
  EXPECT_EQ(lila_classify_login_page("__VIEWSTATE only"), std::nullopt);
}

TEST(V4Pages, InputsTimesAndHourTable) {
  EXPECT_EQ(*lila_v4_input_value(R"(<input value="x" type="hidden" name="__VIEWSTATE" />)", "__VIEWSTATE"), "x");
  EXPECT_EQ(*lila_v4_input_value(R"(<input name="__VIEWSTATE" value="" />)", "__VIEWSTATE"), "");
  EXPECT_EQ(lila_v4_input_value(R"(<input name="__VIEWSTATE">)", "__VIEWSTATE").error(),
            LilaError::login_parse("hidden input '__VIEWSTATE' has no value"));
  EXPECT_EQ(lila_v4_input_value(R"(<input name="__VIEWSTATEGENERATOR" value="g">)", "__VIEWSTATE").error(),
            LilaError::login_parse("hidden input '__VIEWSTATE' not found"));
  EXPECT_EQ(*lila_v4_input_name_by_prefix(R"(<input name="txtPass_7f3a">)", "txtPass"), "txtPass_7f3a");
  EXPECT_EQ(lila_v4_input_name_by_prefix(R"(<input name="txtPass">)", "txtPass").error(),
            LilaError::login_parse("input with name prefix 'txtPass' not found"));

  using P = std::pair<TimeOfDay, TimeOfDay>;
  auto hm = [](int h, int m) { return TimeOfDay{h * 3600 + m * 60}; };
  EXPECT_EQ(*lila_v4_parse_time_range("09:00-09:40"), (P{hm(9, 0), hm(9, 40)}));
  EXPECT_EQ(*lila_v4_parse_time_range("09.00 - 09.40"), (P{hm(9, 0), hm(9, 40)}));
  EXPECT_EQ(*lila_v4_parse_time_range("23:50"), (P{hm(23, 50), hm(0, 30)}));
  EXPECT_EQ(*lila_v4_parse_time_range("10:00-09:00"), (P{hm(10, 0), hm(9, 0)}));
  EXPECT_EQ(lila_v4_parse_time_range("09:00-").error(), LilaError::date_time("time '': premature end of input"));
  EXPECT_EQ(lila_v4_parse_time(" 9:7x").error(), LilaError::date_time("time ' 9:7x': trailing input"));

  EXPECT_EQ(lila_hour_name_key("  1.  Ders "), "1: Ders");
  std::vector<DersSaatRow> rows(5);
  rows[0] = {1, "1. Ders", {" 9 "}, {"05"}, "Birinci", 0, 0};
  rows[1] = {2, "2. Ders", {"24"}, {"00"}, "", 0, 0};
  rows[2] = {3, "3. Ders", {"10"}, {"60"}, "", 0, 0};
  rows[3] = {4, "4. Ders", {"9.5"}, {"00"}, "", 0, 0};
  rows[4] = {5, "1. Ders", {"11"}, {"+0"}, "", 0, 0};
  auto table = lila_build_hour_table(rows);
  EXPECT_EQ(table.size(), 2u);
  EXPECT_EQ(lila_hour_table_lookup(table, "1.Ders"), std::nullopt);
  EXPECT_EQ(lila_hour_table_lookup(table, "1. Ders"), hm(11, 0));  // the later row wins
  EXPECT_EQ(lila_hour_table_lookup(table, "1:  Ders"), hm(11, 0));
  EXPECT_EQ(lila_hour_table_lookup(table, "1. ders"), std::nullopt);
  EXPECT_EQ(lila_hour_table_lookup(table, "Birinci"), hm(9, 5));
  EXPECT_EQ(lila_hour_table_lookup({}, "1. Ders"), std::nullopt);
}

TEST(V6Pages, EntitiesAndCells) {
  const std::pair<std::string, std::string> cases[] = {
      {"&#65;&#x42;", "AB"},        {"&#X41;", "&#X41;"},         {"&#xD800;", "&#xD800;"},
      {"&#x110000;", "&#x110000;"}, {"&#4294967296;", "&#4294967296;"}, {"&amp;#65;", "&#65;"},
      {"a&amp;nbsp;b", "a b"},      {"&lt;b&gt;", "&lt;b&gt;"},   {"&nbsp;x&nbsp;", "x"},
      {"&#160;x", "x"},             {"a  b", "a  b"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(lila_decode_entities(in), out) << in;
  EXPECT_EQ(lila_decode_entities("&#0;"), std::string(1, '\0'));
  EXPECT_EQ(table_cell_text("<b>Aaa</b><br>Bbb"), "AaaBbb");
  EXPECT_EQ(table_cell_text("<span>\n   Adı  </span>"), "Adı");
  EXPECT_EQ(table_cell_text("3 < 5"), "3 < 5");
}

TEST(V6Pages, SignInFormAndToken) {
  auto page = R"(<form method="post"><form action="/Account/Login" id="f"><input name="__RequestVerificationToken" type="hidden" value="tok" />)";
  auto form = lila_v6_login_form_action(page);
  ASSERT_TRUE(form);
  EXPECT_EQ(form->action, "/Account/Login");
  EXPECT_EQ(form->token, "tok");
  EXPECT_EQ(lila_v6_login_form_action("<form><input name=\"__RequestVerificationToken\" value=\"t\">").error(),
            LilaError::login_parse("v6 login form action bulunamadı"));
  EXPECT_EQ(lila_v6_request_token(R"(<input value="t" name="__RequestVerificationToken">)").error(),
            LilaError::login_parse("__RequestVerificationToken bulunamadı"));
}

std::string person_row(const std::string& controller, const std::string& guid, const std::vector<std::string>& cells) {
  std::string row = "<tr><td><a href=\"/" + controller + "/Edit/" + guid + "\">E</a></td>";
  for (const auto& c : cells) row += "<td>" + c + "</td>";
  return row + "</tr>";
}

TEST(V6Pages, PersonRows) {
  const std::string g1 = "0f8fad5b-d9cb-469f-a165-70867728950e", g2 = "7C9E6679-7425-40DE-944B-E07FC1F90AE7";
  struct Case {
    std::vector<std::string> cells;
    std::string name;
    std::optional<std::string> tc;
  };
  const Case cases[] = {
      {{"12345678901", "Adı", "Soyadı", "5-A"}, "Adı Soyadı", "12345678901"},
      {{"12345678901", "", "42", "Adı"}, "Adı", "12345678901"},
      {{"12345678901", "2024"}, "12345678901", "12345678901"},
      {{"Aaa Bbb", "Ccc Ddd"}, "Ccc Ddd", std::nullopt},
      {{"1234567890", "Xx"}, "1234567890", std::nullopt},
      {{"123456789012", "Yy"}, "123456789012", std::nullopt},
  };
  for (const auto& c : cases) {
    auto rows = lila_v6_person_rows(person_row("Ogrenci", g1, c.cells), "Ogrenci");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, g1);
    EXPECT_EQ(rows[0].name, c.name);
    EXPECT_EQ(rows[0].identity_number, c.tc);
  }
  std::string page = "<table><tr><th>TC</th><th>Ad</th></tr>" + person_row("Personel", g1, {"P"}) +
                     person_row("Ogrenci", g2, {"A"}) + person_row("Ogrenci", g2, {"B"}) + "</table>";
  auto rows = lila_v6_person_rows(page, "Ogrenci");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, g2);
  EXPECT_EQ(rows[1].name, "B");
}

TEST(V6Pages, PersonnelOptionsAndSelects) {
  const std::string g1 = "0f8fad5b-d9cb-469f-a165-70867728950e", g2 = "1f8fad5b-d9cb-469f-a165-70867728950e";
  std::string page = "<input name=\"PersonelID\" value=\"" + g1 + "\"><input name=\"PersonelID\" value=\"" + g2 +
                     "\"><input name=\"PersonelID\" value=\"" + g1 + "\"><label class=\"x\" for=\"chbPer_" + g1 +
                     "\"> <b>Ayşe&nbsp;Kaya</b> </label>";
  auto options = lila_v6_personnel_options(page);
  ASSERT_EQ(options.size(), 2u);
  EXPECT_EQ(options[0], (PersonnelOption{g1, "Ayşe Kaya"}));
  EXPECT_EQ(options[1], (PersonnelOption{g2, ""}));

  std::string selects = R"(<select id="SeansTipiX"><option value="9"></select><select class="c" id="SeansTipi">)"
                        R"(<option value="">-</option><option selected value="a&amp;b"><OPTION VALUE="Z"><option value="7"></select>)";
  EXPECT_EQ(lila_v6_select_values(selects, "SeansTipi"), (std::vector<std::string>{"a&amp;b", "7"}));
  EXPECT_TRUE(lila_v6_select_values(selects, "EgitimTuruID").empty());
}

TEST(V6Pages, DateTimes) {
  auto dt = lila_v6_parse_datetime("2024-05-06 09:30");
  ASSERT_TRUE(dt);
  EXPECT_EQ(dt->date, year{2024} / 5 / 6);
  EXPECT_EQ(dt->time, seconds{9 * 3600 + 30 * 60});
  EXPECT_EQ(lila_v6_parse_datetime("  2024-05-06 09:30:15 ")->time, seconds{9 * 3600 + 30 * 60 + 15});
  EXPECT_EQ(lila_v6_parse_datetime("2024-05-06T09:30:00").error(),
            LilaError::date_time("v6 datetime boşluk yok: 2024-05-06T09:30:00"));
  EXPECT_EQ(lila_v6_parse_datetime("2024-13-06 09:30").error(),
            LilaError::date_time("v6 tarih '2024-13-06': input is out of range"));
  EXPECT_EQ(lila_v6_parse_datetime("2024-05-06 25:00").error(),
            LilaError::date_time("v6 saat '25:00': input is out of range"));
  EXPECT_EQ(lila_v6_parse_datetime("2024-05-06 09:30:15.5").error(),
            LilaError::date_time("v6 saat '09:30:15.5': trailing input"));
}

TEST(Names, KeysAndLookups) {
  EXPECT_EQ(lila_name_key("abc  def"), "ABC DEF");
  EXPECT_EQ(lila_name_key("Kırmızı"), lila_name_key("kirmizi"));
  EXPECT_EQ(lila_name_key("KIRMIZI"), lila_name_key("kirmizi"));
  EXPECT_NE(lila_name_key("İLKER"), lila_name_key("ilker"));
  EXPECT_EQ(lila_name_key("straße"), "STRASSE");
  EXPECT_EQ(lila_name_key("\u00a0a\u3000b\t"), "A B");

  std::vector<LilaPerson> people = {{"g1", "Ali Veli", std::string(" 123 ")},
                                    {"g2", "Can Cem", std::string("   ")},
                                    {"g3", "Ece Su", std::nullopt},
                                    {"g4", "ece  su", std::string("999")}};
  auto ali = find_person_by_name("ALİ VELİ", people);  // İ stays İ: no match
  EXPECT_EQ(ali.key, "");
  auto ali2 = find_person_by_name("ali veli", people);
  EXPECT_EQ(ali2.key, "g1");
  EXPECT_EQ(ali2.identity_number, " 123 ");
  EXPECT_EQ(find_person_by_name("Can Cem", people).identity_number, std::nullopt);
  EXPECT_EQ(find_person_by_name("Ece Su", people).key, "");  // two people share the name
  auto refs = resolve_person_refs({"can  cem", "Yok Kimse"}, people);
  EXPECT_EQ(refs[0], (LilaPerson{"g2", "can  cem", std::nullopt}));
  EXPECT_EQ(refs[1], (LilaPerson{"", "Yok Kimse", std::nullopt}));
}

PlanEvent event(std::string id, std::string start, std::string end, std::optional<std::string> educator,
                std::vector<std::string> students, std::string type = "Planlama") {
  PlanEvent e;
  e.id = std::move(id);
  e.title = "Bireysel";
  e.start = std::move(start);
  e.end = std::move(end);
  e.personelAd = std::move(educator);
  for (auto& s : students) e.ogrenci.push_back({std::move(s)});
  e.type = std::move(type);
  return e;
}

TEST(Names, EventsToLessons) {
  std::vector<PersonnelOption> options = {{"", "Boş Kimlik"}, {"g-bos", "Boş Kimlik"}, {"g-ali", "Ali  Veli"}};
  std::vector<LilaPerson> personnel = {{"p1", "ali veli", std::string("11111111111")}};
  std::vector<LilaPerson> students = {{"s1", "Ece Su", std::nullopt}, {"s2", "Can Cem", std::nullopt}};
  std::vector<PlanEvent> events = {
      event("1", "2025-03-05 09:30:00", "2025-03-05 10:10", std::string("Ali Veli"), {"Ece Su"}),
      event("2", "bad", "bad", std::string("x"), {}, "planlama"),
      event("3", "2025-03-05 23:30", "2025-03-06 00:10", std::string("abc  def"), {"Ece Su", "Can Cem"}),
      event("4", "2025-03-05 11:00", "2025-03-05 11:40", std::string("Boş Kimlik"), {}),
      event("5", "2025-03-05 12:00", "2025-03-05 12:40", std::string(""), {}),
      event("6", "2025-03-05 12:00", "2025-03-05 12:40", std::string("  "), {}),
  };
  auto lessons = events_to_lessons(events, students, personnel, options);
  ASSERT_TRUE(lessons);
  ASSERT_EQ(lessons->size(), 5u);
  const auto& a = (*lessons)[0];
  EXPECT_EQ(a.slot, "09:30 - 10:10");
  EXPECT_EQ(a.date, year{2025} / 3 / 5);
  EXPECT_EQ(a.educators, (std::vector<LilaPerson>{{"g-ali", "Ali Veli", std::string("11111111111")}}));
  EXPECT_FALSE(a.is_group);
  EXPECT_EQ((*lessons)[1].date, year{2025} / 3 / 5);  // the start's date, not the end's
  EXPECT_EQ((*lessons)[1].educators[0].id, "ABC DEF");
  EXPECT_TRUE((*lessons)[1].is_group);
  EXPECT_EQ((*lessons)[2].educators[0].id, "BOŞ KIMLIK");  // the first matching option has no id
  EXPECT_TRUE((*lessons)[3].educators.empty());
  EXPECT_EQ((*lessons)[4].educators.size(), 1u);
  EXPECT_EQ((*lessons)[4].educators[0].id, "");

  events.push_back(event("7", "2025-03-05 12:00", "2025-03-05 1200", std::nullopt, {}));
  EXPECT_EQ(events_to_lessons(events, students, personnel, options).error(),
            LilaError::date_time("v6 saat '1200': input contains invalid characters"));
}

PlanRow plan_row(std::optional<std::int64_t> sno, std::string tarih, std::string saat, std::string css,
                 std::vector<std::optional<std::int64_t>> students, std::vector<std::optional<std::int64_t>> educators) {
  PlanRow r;
  r.cssClass = std::move(css);
  r.data_item.SNO = sno;
  r.data_item.Tarih.value = std::move(tarih);
  r.data_item.SaatAd.value = std::move(saat);
  for (auto s : students) r.data_item.Ogrenciler.push_back({{"Öğrenci " + std::to_string(s.value_or(0))}, s});
  for (auto e : educators) r.data_item.Personeller.push_back({{"Eğitmen"}, e});
  return r;
}

TEST(V4Conversion, RowsBecomeLessonsOrWarnings) {
  std::vector<DersSaatRow> defs = {{1, "1. Ders", {"9"}, {"0"}, "", 0, 0}, {2, "Gece", {"23"}, {"40"}, "", 0, 0}};
  auto hours = lila_build_hour_table(defs);
  std::vector<StudentRow> students(2);
  students[0].SNO = 5;
  students[0].TcKimlikNo = " 12345678901 ";
  students[1].SNO = 6;
  students[1].TcKimlikNo = "  ";
  std::vector<PersonnelRow> personnel(1);
  personnel[0].SNO = 9;
  personnel[0].TcKimlikNo = "98765432109";
  std::vector<PlanRow> rows = {
      plan_row(17, " 05.03.2024 ", "1. Ders", "", {5}, {9}),
      plan_row(18, "05.03.2024", "10:00-10:30", "Grup-Ders", {6}, {9}),
      plan_row(19, "05.03.2024", "Gece", "", {5, 6}, {}),
      plan_row(77, "31.02.2025", "1. Ders", "", {}, {}),
      plan_row(17, "", "1. Ders", "", {}, {}),
      plan_row(std::nullopt, "06.03.2024", "1. Ders", "", {}, {}),
      plan_row(20, "06.03.2024", "1. Ders", "", {5, std::nullopt, 6}, {}),
      plan_row(21, "06.03.2024", "öğle", "", {}, {}),
      plan_row(22, "05.03.2024 10:00", "1. Ders", "", {}, {}),
      plan_row(23, "07.03.2024", "08:00", "", {7}, {}),
  };
  auto [lessons, warnings] = convert_v4_plan_rows(rows, students, personnel, hours);
  ASSERT_EQ(lessons.size(), 4u);
  EXPECT_EQ(lessons[0].id, "17");
  EXPECT_EQ(lessons[0].date, year{2024} / 3 / 5);
  EXPECT_EQ(lessons[0].start, seconds{9 * 3600});
  EXPECT_EQ(lessons[0].end, seconds{9 * 3600 + 2400});
  EXPECT_FALSE(lessons[0].is_group);
  EXPECT_EQ(lessons[0].students[0].identity_number, "12345678901");
  EXPECT_EQ(lessons[0].educators[0], (LilaPerson{"9", "Eğitmen", std::string("98765432109")}));
  EXPECT_TRUE(lessons[1].is_group);
  EXPECT_EQ(lessons[1].end, seconds{10 * 3600 + 1800});
  EXPECT_EQ(lessons[1].students[0].identity_number, std::nullopt);
  EXPECT_TRUE(lessons[2].is_group);
  EXPECT_EQ(lessons[2].end, seconds{20 * 60});
  EXPECT_EQ(lessons[3].end, seconds{8 * 3600 + 2400});
  EXPECT_EQ(lessons[3].students[0].identity_number, std::nullopt);  // no such student row

  std::vector<std::string> messages;
  for (const auto& w : warnings) messages.push_back(w.message);
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "31.02.2025 · SNO 77 · tarih çözülemedi (date/time parse error: date '31.02.2025': input is out of range)",
                          "tarihsiz · SNO 17 · tarih çözülemedi (date/time parse error: date '': premature end of input)",
                          "06.03.2024 · plan kimliği (SNO) yok",
                          "06.03.2024 · SNO 20 · kişi kimliği yok",
                          "06.03.2024 · SNO 21 · saat çözülemedi (date/time parse error: time 'öğle': input contains invalid characters)",
                          "05.03.2024 10:00 · SNO 22 · tarih çözülemedi (date/time parse error: date '05.03.2024 10:00': trailing input)",
                      }));
  EXPECT_EQ(warnings[0].date, std::nullopt);
  EXPECT_EQ(warnings[2].date, year{2024} / 3 / 6);

  std::vector<LilaPlanWarning> kept;
  warnings_in_range(kept, {{"a", year{2025} / 3 / 31}, {"b", std::nullopt}, {"c", year{2025} / 4 / 1}},
                    year{2025} / 3 / 1, year{2025} / 3 / 31);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[1].message, "b");
}

TEST(Errors, DisplayTexts) {
  EXPECT_EQ(display_lila_error(LilaError::login_failed("v6 login reddedildi (login sayfasında kalındı)")),
            "login failed: v6 login reddedildi (login sayfasında kalındı)");
  EXPECT_EQ(display_lila_error(LilaError::http("x")), "HTTP error: x");
  EXPECT_EQ(display_lila_error(LilaError::login_parse("x")), "login page parse failed: x");
  EXPECT_EQ(display_lila_error(LilaError::api("x")), "Lila API error: x");
  EXPECT_EQ(display_lila_error(LilaError::unexpected("x")), "unexpected response: x");
  EXPECT_EQ(display_lila_error(LilaError::date_time("x")), "date/time parse error: x");
  EXPECT_EQ(display_lila_error(LilaError::unsupported_version("x")), "desteklenmeyen Lila sürümü: x");
}

}  // namespace
}  // namespace quorel::lila
