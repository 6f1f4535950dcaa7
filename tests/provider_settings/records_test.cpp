// The import records, the conversions of each provider's lessons and the error forms.
#include "plan_import/error.hpp"
#include "plan_import/providers.hpp"
#include "wire/json.hpp"

#include <gtest/gtest.h>

using namespace quorel;
using namespace quorel::plan_import;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;
namespace chr = std::chrono;

namespace {

Date d(int y, unsigned m, unsigned day) { return chr::year(y) / chr::month(m) / chr::day(day); }

}  // namespace

TEST(PlanImportErrorForms, KindFirstAndMessageOnlyWhereItBelongs) {
  struct Case {
    PlanImportError error;
    std::string json;
    std::string logged;
  };
  const Case cases[] = {
      {PlanImportError::unknown_provider(), R"({"kind":"unknown_provider"})", "UnknownProvider"},
      {PlanImportError::no_credentials(), R"({"kind":"no_credentials"})", "NoCredentials"},
      {PlanImportError::person_unavailable(), R"({"kind":"person_unavailable"})", "PersonUnavailable"},
      // A stray message on a kind without one never leaks into either form.
      {{PlanImportError::Kind::no_credentials, "iç metin"}, R"({"kind":"no_credentials"})", "NoCredentials"},
      {PlanImportError::login_failed("abc"), R"({"kind":"login_failed","message":"abc"})",
       R"(LoginFailed { message: "abc" })"},
      {PlanImportError::provider("a \"b\" \\ c\nd"), R"({"kind":"provider","message":"a \"b\" \\ c\nd"})",
       R"(Provider { message: "a \"b\" \\ c\nd" })"},
      {PlanImportError::internal("database not ready"), R"({"kind":"internal","message":"database not ready"})",
       R"(Internal { message: "database not ready" })"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plan_import_error_json(c.error), c.json);
    EXPECT_EQ(plan_import_error_log_text(c.error), c.logged);
  }
}

TEST(ProviderAccessPrint, NeverShowsThePassword) {
  ProviderAccess access{"https://lila", "ayse", "çok-gizli"};
  auto text = provider_access_log_text(access);
  EXPECT_EQ(text.find("çok-gizli"), std::string::npos);
  EXPECT_EQ(text, R"(ProviderAccess { server_url: "https://lila", username: "ayse", password: "***" })");
  std::ostringstream os;
  os << access;
  EXPECT_EQ(os.str(), text);
}

TEST(LessonClock, StartDropsSecondsAndEndWrapsWithinTheDay) {
  EXPECT_EQ(lesson_clock_text(hours(7) + minutes(59) + seconds(30)), "07:59");
  EXPECT_EQ(lesson_end_text(hours(7) + minutes(59) + seconds(30)), "08:39");
  EXPECT_EQ(lesson_end_text(hours(23) + minutes(30)), "00:10");
  EXPECT_EQ(lesson_end_text(hours(23) + minutes(40)), "00:20");
}

TEST(EcopPersonKey, IdThenIdentityNumberThenTheNormalisedName) {
  using ecop::EcopPerson;
  struct Case {
    EcopPerson person;
    std::string key;
  };
  const Case cases[] = {
      {{"42", "Ali", "111"}, "42"},
      {{"", "Ali", "111"}, "111"},
      {{"", "  ali   veli ", std::nullopt}, "ALI VELI"},
      {{"", "Ali Veli", ""}, "ALI VELI"},
      // The default mapping, not the Turkish one: i and ı both give a plain I; İ stays as it is.
      {{"", "şirin ılgın", std::nullopt}, "ŞIRIN ILGIN"},
      {{"", "İlker", std::nullopt}, "İLKER"},
      {{"", "ilker", std::nullopt}, "ILKER"},
      {{"", "", std::nullopt}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ecop_person_key(c.person), c.key) << c.person.full_name;
}

TEST(EcopLessonConversion, PeopleOnceInOrderOfFirstAppearance) {
  using ecop::EcopLesson;
  using ecop::EcopPerson;
  EcopLesson first;
  first.external_id = "15";
  first.date = d(2024, 3, 5);
  first.start = hours(23) + minutes(40);
  first.educators = {{"7", "Ayşe", "123"}, {"8", "İkinci", std::nullopt}};
  first.students = {{"", "ali veli", std::nullopt}, {"", "Ali  Veli", std::nullopt}, {"12", "Can", "555"}};
  first.lesson_name = "Matematik";
  first.class_name = "5-A";
  EcopLesson second;
  second.external_id = "16";
  second.date = d(2024, 3, 6);
  second.start = hours(9);
  second.educators = {{"", "", std::nullopt}};  // a NULL PerID
  second.students = {{"7", "Ayşe as student", std::nullopt}, {"12", "Later name", std::nullopt}};

  auto out = ecop_lesson_to_import({first, second});
  ASSERT_EQ(out.lessons.size(), 2u);
  const auto& a = out.lessons[0];
  EXPECT_EQ(a, (ImportLesson{"15", d(2024, 3, 5), "23:40", "00:20", {"educator", "7"},
                             {{"student", "ALI VELI"}, {"student", "ALI VELI"}, {"student", "12"}},
                             "Matematik", "5-A", ""}));
  EXPECT_EQ(out.lessons[1].educator, (PersonKey{"educator", ""}));
  // The educator of one lesson who attends another is two people; a repeated student keeps the
  // first lesson's name; a lesson without an educator names none.
  std::vector<std::string> people;
  for (const auto& p : out.people) people.push_back(p.key.kind + ":" + p.key.external_id + ":" + p.full_name + ":" + p.identity_number);
  EXPECT_EQ(people, (std::vector<std::string>{"educator:7:Ayşe:123", "student:ALI VELI:ali veli:", "student:12:Can:555",
                                              "student:7:Ayşe as student:"}));
  // Each call keeps a seen set of its own.
  EXPECT_EQ(ecop_lesson_to_import({second}).people.size(), 2u);
}

TEST(LilaLessonConversion, StudentsWithoutAnIdStayApart) {
  lila::LilaLesson l;
  l.id = "plan-1";
  l.date = d(2025, 1, 29);
  l.start = hours(9) + seconds(59);
  l.seans_ad = "Bireysel Seans";
  l.derslik_ad = "Derslik 2";
  l.modul_ad = "Modül 3";
  l.students = {{"", "Ali Veli", "111"}, {"", "Ayşe  Kaya", std::nullopt}, {"", "Can Su", std::nullopt},
                {"g-1", "Eda", std::nullopt}};
  std::vector<ImportLesson> lessons;
  std::vector<ProviderPerson> people;
  SeenPeople seen;
  lila_lesson_to_import(l, lessons, people, seen);
  l.id = "plan-2";
  l.educators = {{"e-1", "Eğitmen", "999"}};
  l.students = {{"g-1", "Eda again", std::nullopt}};
  lila_lesson_to_import(l, lessons, people, seen);

  ASSERT_EQ(lessons.size(), 2u);
  EXPECT_EQ(lessons[0], (ImportLesson{"plan-1", d(2025, 1, 29), "09:00", "09:40", {"educator", ""},
                                      {{"student", "111"}, {"student", "AYŞE KAYA"}, {"student", "CAN SU"},
                                       {"student", "g-1"}},
                                      "Bireysel Seans", "Derslik 2", "Modül 3"}));
  EXPECT_EQ(lessons[1].educator, (PersonKey{"educator", "e-1"}));
  ASSERT_EQ(people.size(), 5u);  // four students, then the second lesson's educator
  EXPECT_EQ(people[3].full_name, "Eda");
  EXPECT_EQ(people[4].key, (PersonKey{"educator", "e-1"}));
  EXPECT_EQ(people[4].identity_number, "999");
}

TEST(YopeckLessonConversion, NumbersAsDecimalKeys) {
  yopeck::YopeckLesson l;
  l.id = "2024-03-05|1|0";
  l.date = d(2024, 3, 5);
  l.start = chr::duration_cast<yopeck::Ticks>(hours(8) + minutes(30) + seconds(45));
  l.educator = {"Sıfır Hoca", std::nullopt, 0};
  l.students = {{"Eksi", "123", -5}, {"Eksi", "123", -5}};
  l.group = "Grup A";
  l.room = "101";
  std::vector<ImportLesson> lessons;
  std::vector<ProviderPerson> people;
  SeenPeople seen;
  yopeck_lesson_to_import(l, lessons, people, seen);
  ASSERT_EQ(lessons.size(), 1u);
  EXPECT_EQ(lessons[0], (ImportLesson{"2024-03-05|1|0", d(2024, 3, 5), "08:30", "09:10", {"educator", "0"},
                                      {{"student", "-5"}, {"student", "-5"}}, "Grup A", "101", ""}));
  ASSERT_EQ(people.size(), 2u);
  EXPECT_EQ(people[1].identity_number, "123");
}

TEST(ProviderErrorMaps, LoginFailuresLoseTheirPrefix) {
  using LE = lila::LilaError;
  EXPECT_EQ(lila_error_to_import_error(LE::login_failed("Hatalı şifre")), PlanImportError::login_failed("Hatalı şifre"));
  EXPECT_EQ(lila_error_to_import_error(LE::http("timeout")), PlanImportError::provider("HTTP error: timeout"));
  EXPECT_EQ(lila_error_to_import_error(LE::unsupported_version("9")),
            PlanImportError::provider("desteklenmeyen Lila sürümü: 9"));

  using YE = yopeck::YopeckError;
  EXPECT_EQ(yopeck_error_to_import_error({YE::Kind::Config, std::string(yopeck::kYopeckMissingDatabase)}),
            PlanImportError::login_failed(std::string(yopeck::kYopeckMissingDatabase)));
  EXPECT_EQ(yopeck_error_to_import_error({YE::Kind::Connect, "refused"}), PlanImportError::login_failed("refused"));
  EXPECT_EQ(yopeck_error_to_import_error({YE::Kind::Query, "bad column"}),
            PlanImportError::provider("sorgu hatası: bad column"));
  EXPECT_EQ(yopeck_error_to_import_error({YE::Kind::NotUpdated, ""}),
            PlanImportError::provider("kayıt güncellenemedi (kilitli/faturalı ya da bulunamadı)"));

  using WE = wecos::WecosError;
  auto expired = wecos_error_to_import_error({WE::Kind::SessionExpired, 0, "x"});
  EXPECT_EQ(plan_import_error_json(expired), R"({"kind":"login_failed","message":"WEÇOS oturumu doldu"})");
  EXPECT_EQ(wecos_error_to_import_error({WE::Kind::Api, 500, "boom"}),
            PlanImportError::provider(wecos::display_wecos_error({WE::Kind::Api, 500, "boom"})));

  using EE = ecop::EcopError;
  EXPECT_EQ(ecop_error_to_import_error({EE::Kind::Auth, "Access denied"}), PlanImportError::login_failed("Access denied"));
  EXPECT_EQ(ecop_error_to_import_error({EE::Kind::Connect, "refused"}), PlanImportError::login_failed("refused"));
  EXPECT_EQ(ecop_error_to_import_error({EE::Kind::Query, "no table"}), PlanImportError::provider("no table"));
}

TEST(ImportRecordsJson, FetchResultInItsMemberOrder) {
  ImportFetchResult r;
  r.lessons.push_back(ImportLesson{"1", d(2024, 3, 5), "09:00", "09:40", {"educator", ""}, {}, "S", "C", ""});
  ImportPerson p;
  p.key = {"student", "7"};
  p.full_name = "Ali";
  p.confidence = "none";
  r.people.push_back(p);
  r.unreadable = {"satır okunamadı"};
  EXPECT_EQ(wire::write(r),
            R"({"lessons":[{"external_id":"1","date":"2024-03-05","start":"09:00","end":"09:40",)"
            R"("educator":{"kind":"educator","external_id":""},"students":[],"session_name":"S","classroom":"C",)"
            R"("module":""}],"people":[{"key":{"kind":"student","external_id":"7"},"full_name":"Ali",)"
            R"("identity_number":"","resolved_uuid":null,"ignored":false,"remembered":false,"needs_review":false,)"
            R"("suggestion":null,"confidence":"none"}],"unreadable":["satır okunamadı"]})");
}
