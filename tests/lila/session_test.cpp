// Both generations end to end against the loopback Lila server: detection, sign-in, plans,
// lesson hours, write-back, lapsed sessions, refused redirects and server faults.
#include "fakes/lila_server.hpp"
#include "libs/lila/detect.hpp"
#include "libs/lila/v4.hpp"
#include "libs/lila/v6.hpp"
#include "support/test_support.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

namespace quorel::lila {

void PrintTo(const LilaError& e, std::ostream* os) { *os << display_lila_error(e); }
void PrintTo(const LilaPerson& p, std::ostream* os) {
  *os << "{" << p.id << ", " << p.name << ", " << p.identity_number.value_or("-") << "}";
}

namespace {

using fakes::FakeLilaServer;
using fakes::FakeResponse;
using fakes::LilaFakeLesson;
using fakes::LilaFakePerson;
using namespace std::chrono;

std::string guid(int kind, int n) { return fakes::lila_fixture_guid(kind, n); }

std::vector<LilaFakePerson> fake_people(int kind, int count, const char* stem) {
  return fakes::lila_fixture_people(kind, count, stem);
}

TimeOfDay hm(int h, int m) { return TimeOfDay{h * 3600 + m * 60}; }

void seed(FakeLilaServer& fake) { fakes::seed_lila_fixture(fake); }

const Date kJan30 = year{2025} / 1 / 30;
const Date kFeb2 = year{2025} / 2 / 2;

std::unique_ptr<LilaClient> connect_ok(const std::string& url, const std::string& user = "kurum",
                                       const std::string& password = "lila-parola") {
  auto c = test::run_async(lila_connect(url, user, password));
  if (!c) throw std::runtime_error("connect: " + display_lila_error(c.error()));
  return std::move(*c);
}

TEST(LilaV4, EndToEndUnderTheAppFolder) {
  FakeLilaServer fake(FakeLilaServer::Generation::v4, "/LilaMobil");
  seed(fake);
  auto client = connect_ok(fake.base_url());
  EXPECT_EQ(client->generation(), LilaGeneration::V4);
  EXPECT_EQ(static_cast<LilaV4Session&>(client->backend()).base(), fake.app_url());
  // A typed folder that serves no sign-in page is passed over for the next candidate.
  auto other = connect_ok(fake.base_url() + "/Eski/");
  EXPECT_EQ(static_cast<LilaV4Session&>(other->backend()).base(), fake.app_url());

  auto plans = test::run_async(client->fetch_plans(kJan30, kFeb2));
  ASSERT_TRUE(plans) << display_lila_error(plans.error());
  ASSERT_EQ(plans->lessons.size(), 3u);
  EXPECT_EQ(plans->lessons[0].id, "3");  // 30 January keeps the server's order
  EXPECT_EQ(plans->lessons[1].id, "4");
  EXPECT_EQ(plans->lessons[2].id, "2");
  EXPECT_TRUE(plans->lessons[0].is_group);
  EXPECT_EQ(plans->lessons[0].start, hm(11, 0));
  EXPECT_EQ(plans->lessons[1].start, hm(9, 0));
  EXPECT_EQ(plans->lessons[2].students[1],
            (LilaPerson{"1003", "Öğrenci K3", std::string("10000001003")}));
  EXPECT_EQ(fake.count("POST", "/CPanel/LisansTanim.aspx/Get_Planlama_Liste"), 2u);
  EXPECT_TRUE(plans->warnings.empty());

  // Cached look-ups: a second fetch asks only for the plans.
  ASSERT_TRUE(test::run_async(client->fetch_plans_for_day(kJan30)));
  EXPECT_EQ(fake.count("GET", "/CPanel/LisansTanim.aspx/GetPersonelTanimlari"), 1u);
  EXPECT_EQ(fake.count("GET", "/CPanel/LisansTanim.aspx/GetDersSaatTanimlari"), 1u);
  test::run_async(client->reset_cache());
  ASSERT_TRUE(test::run_async(client->fetch_plans_for_day(kJan30)));
  EXPECT_EQ(fake.count("GET", "/CPanel/LisansTanim.aspx/GetPersonelTanimlari"), 2u);

  for (bool ajax : {true, false}) {
    SCOPED_TRACE(ajax ? "ajax" : "classic");
    fake.set_ajax_save(ajax);
    auto day = test::run_async(lila_fetch_saat_day(*client, kFeb2));
    ASSERT_TRUE(day) << display_lila_error(day.error());
    ASSERT_EQ(day->size(), 2u);
    const auto& e = (*day)[ajax ? 0 : 1];
    EXPECT_EQ(e.save_ref, ajax ? "2|200|1002" : "2|201|1003");
    EXPECT_EQ(e.slot_start, hm(10, 0));
    EXPECT_EQ(e.educator.name, "Eğitmen K2");
    EXPECT_EQ(e.current_start, std::nullopt);
    auto saved = test::run_async(client->save_saat(e, TimeOfDay{8 * 3600 + 5 * 60 + 59}));
    ASSERT_TRUE(saved) << display_lila_error(saved.error());
    auto again = test::run_async(client->fetch_saat_day(kFeb2));
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)[ajax ? 0 : 1].current_start, hm(8, 5));
  }
  EXPECT_TRUE(fake.refusals().empty()) << fake.refusals()[0];
}

TEST(LilaV4, LapsedSessionSignsInOnceAndFaultsAreReported) {
  FakeLilaServer fake(FakeLilaServer::Generation::v4);
  seed(fake);
  auto client = connect_ok(fake.base_url() + "/default.aspx");
  EXPECT_EQ(fake.login_count(), 1u);
  fake.lapse_sessions();
  auto plans = test::run_async(client->fetch_plans(kJan30, kJan30));
  ASSERT_TRUE(plans) << display_lila_error(plans.error());
  EXPECT_EQ(plans->lessons.size(), 2u);
  EXPECT_EQ(fake.login_count(), 2u);

  // A 404 page is a lapsed session too: one sign-in, then the answer.
  const std::string plans_path = "/CPanel/LisansTanim.aspx/Get_Planlama_Liste";
  fake.script(plans_path, {FakeResponse{404, {}, "<html>Bulunamadı</html>"}});
  ASSERT_TRUE(test::run_async(client->fetch_plans(kJan30, kJan30)));
  EXPECT_EQ(fake.login_count(), 3u);

  // A reply that stays a page after the new sign-in.
  fake.script(plans_path, {FakeResponse{200, {}, "<html>oturum</html>"}, FakeResponse{200, {}, "  [1]"}});
  EXPECT_EQ(test::run_async(client->fetch_plans(kJan30, kJan30)).error(),
            LilaError::login_failed("session not restored after relogin"));
  EXPECT_EQ(fake.login_count(), 4u);

  fake.script(plans_path, {FakeResponse{503, {}, "  Service Unavailable \n"}});
  EXPECT_EQ(test::run_async(client->fetch_plans(kJan30, kJan30)).error(),
            LilaError::unexpected("Lila server error (HTTP 503): Service Unavailable"));
  EXPECT_EQ(fake.login_count(), 4u);

  fake.script(plans_path, {FakeResponse::json(R"({"d":{"rows":[],"Error":true,"ErrorMessage":"Yetkisiz"}})")});
  EXPECT_EQ(test::run_async(client->fetch_plans(kJan30, kJan30)).error(), LilaError::api("Yetkisiz"));

  fake.script(plans_path, {FakeResponse::json("\n {\"d\":")});
  auto bad = test::run_async(client->fetch_plans(kJan30, kJan30));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text.starts_with("envelope decode failed: ")) << bad.error().text;

  // The save page served as the sign-in page leads to one sign-in and one more fetch.
  // A lesson hour that is neither a table name nor one clock time fails the whole day.
  EXPECT_EQ(test::run_async(client->fetch_saat_day(kJan30)).error(),
            LilaError::date_time("time '11:00-11:40': trailing input"));
  fake.lapse_sessions();
  auto day = test::run_async(client->fetch_saat_day(kFeb2));
  ASSERT_TRUE(day) << display_lila_error(day.error());
  fake.lapse_sessions();
  fake.set_ajax_save(true);
  fake.script("/BKDS/Islemler/DersSaatGiris.aspx", {FakeResponse{200, {}, "<html>txtPass</html>"}});
  EXPECT_TRUE(test::run_async(client->save_saat((*day)[0], hm(9, 7))));
  EXPECT_EQ(fake.recorded_hour(200), "09:07");
  fake.script("/BKDS/Islemler/DersSaatGiris.aspx",
              {FakeResponse{200, {}, "<html>bakım</html>"}, FakeResponse{200, {}, "<html>bakım</html>"}});
  EXPECT_EQ(test::run_async(client->save_saat((*day)[0], hm(9, 8))).error(),
            LilaError::login_failed("DersSaatGiris page not served after retry"));
  LilaSaatEntry broken = (*day)[0];
  broken.save_ref = "12|x|5";
  EXPECT_EQ(test::run_async(client->save_saat(broken, hm(9, 0))).error(), LilaError::unexpected("save_ref plan_ogrenci_id"));
  broken.save_ref = "12|7";
  EXPECT_EQ(test::run_async(client->save_saat(broken, hm(9, 0))).error(), LilaError::unexpected("v4 save_ref biçimi hatalı"));
  broken.save_ref = "999|99900|1";
  EXPECT_EQ(test::run_async(client->save_saat(broken, hm(9, 0))).error(), LilaError::api("Kayıt bulunamadı"));
  EXPECT_TRUE(fake.refusals().empty()) << fake.refusals()[0];
}

TEST(LilaV4, WrongPasswordAndBusyDays) {
  FakeLilaServer fake(FakeLilaServer::Generation::v4, "/Lila");
  auto refused = test::run_async(lila_connect(fake.app_url(), "kurum", "yanlış"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), LilaError::login_failed("login rejected — still on the login page (" + fake.app_url() +
                                                     "/default.aspx)"));
  // Only the exact "default.aspx" means the server kept the user on the sign-in page.
  fake.script("/default.aspx", {FakeResponse{302, {{"Location", "/Lila/Default.aspx"}}, ""}});
  EXPECT_TRUE(test::run_async(lila_connect(fake.app_url(), "kurum", "yanlış")));

  // A day of more than one page of lesson hours is read whole.
  seed(fake);
  std::vector<LilaFakeLesson> lessons;
  for (int i = 1; i <= 260; ++i) lessons.push_back({i, "2025-03-05", "09:00", "09:40", "09:00", 2001, {1001, 1002, 1003}, ""});
  fake.set_lessons(lessons);
  auto client = connect_ok(fake.app_url());
  auto day = test::run_async(client->fetch_saat_day(year{2025} / 3 / 5));
  ASSERT_TRUE(day) << display_lila_error(day.error());
  EXPECT_EQ(day->size(), 780u);
  EXPECT_EQ(fake.count("POST", "/CPanel/LisansTanim.aspx/Get_BKDS_OgrenciSaatGuncellemeListesi"), 2u);
}

TEST(LilaV6, EndToEndAtTheRoot) {
  FakeLilaServer fake(FakeLilaServer::Generation::v6);
  seed(fake);
  auto client = connect_ok(" " + fake.base_url() + "/ ");
  EXPECT_EQ(client->generation(), LilaGeneration::V6);
  EXPECT_EQ(static_cast<LilaV6Session&>(client->backend()).base_url(), fake.base_url());

  auto plans = test::run_async(client->fetch_plans(kJan30, kFeb2));
  ASSERT_TRUE(plans) << display_lila_error(plans.error());
  ASSERT_EQ(plans->lessons.size(), 3u);
  // Sorted by date although the server lists them by educator.
  EXPECT_EQ(plans->lessons[0].date, kJan30);
  EXPECT_EQ(plans->lessons[1].date, kJan30);
  EXPECT_EQ(plans->lessons[2].id, "ev-2");
  EXPECT_EQ(plans->lessons[2].slot, "10:00 - 10:40");
  EXPECT_TRUE(plans->lessons[2].is_group);
  const auto& ev3 = plans->lessons[0].id == "ev-3" ? plans->lessons[0] : plans->lessons[1];
  EXPECT_EQ(ev3.educators[0], (LilaPerson{guid(2, 1), "Eğitmen K1", std::string("10000002001")}));
  EXPECT_EQ(ev3.students[0], (LilaPerson{guid(1, 1), "Ayşe Işık", std::string("10000001001")}));

  auto day = test::run_async(lila_fetch_saat_day(*client, kFeb2));
  ASSERT_TRUE(day) << display_lila_error(day.error());
  ASSERT_EQ(day->size(), 1u);
  const auto& e = (*day)[0];
  EXPECT_EQ(e.id, "ev-2");
  EXPECT_EQ(e.save_ref, std::string(FakeLilaServer::kEgitimTuruId) + "|1|" + guid(2, 2));
  EXPECT_EQ(e.minutes, 40u);
  EXPECT_EQ(e.slot_start, hm(10, 0));
  ASSERT_TRUE(test::run_async(client->save_saat(e, TimeOfDay{11 * 3600 + 15 * 60 + 30})));
  EXPECT_EQ(fake.lesson(2)->start, "11:15");
  auto again = test::run_async(client->fetch_saat_day(kFeb2));
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)[0].slot_start, hm(11, 15));

  // Events a server lists outside the asked range stay out of the plan list.
  test::run_async(client->reset_cache());
  fake.script("/YPlanlama/DataEvents",
              {FakeResponse::json(R"({"Rows":[{"id":"x1","start":"2025-03-01 09:00","end":"2025-03-01 09:40","type":"Planlama"},)"
                                  R"({"id":"x2","start":"2025-02-02 08:00","end":"2025-02-02 08:40","type":"Planlama"}]})")});
  auto day_plans = test::run_async(client->fetch_plans_for_day(kFeb2));
  ASSERT_TRUE(day_plans) << display_lila_error(day_plans.error());
  ASSERT_EQ(day_plans->lessons.size(), 1u);
  EXPECT_EQ(day_plans->lessons[0].id, "x2");
  // reset_cache dropped every look-up: each was asked for again.
  EXPECT_EQ(fake.count("GET", "/Personel"), 2u);
  EXPECT_EQ(fake.count("GET", "/YPlanlama"), 3u);  // twice for the look-up, once for the move's fresh token

  LilaSaatEntry broken = e;
  broken.save_ref = std::string(FakeLilaServer::kEgitimTuruId) + "|1|";
  EXPECT_EQ(test::run_async(client->save_saat(broken, hm(9, 0))).error(),
            LilaError::unexpected("v6 MoveEvent için eğitmen GUID'i çözülemedi (save_ref PersonelID boş)"));
  broken.save_ref = "a|b|c";
  EXPECT_EQ(test::run_async(client->save_saat(broken, hm(9, 0))).error(), LilaError::unexpected("save_ref SeansTipi"));
  broken.save_ref = "a|1|c|d";
  EXPECT_EQ(test::run_async(client->save_saat(broken, hm(9, 0))).error(), LilaError::unexpected("v6 save_ref biçimi hatalı"));
  EXPECT_TRUE(fake.refusals().empty()) << fake.refusals()[0];
}

TEST(LilaV6, SignInRefusalsAndLookupFaults) {
  FakeLilaServer fake(FakeLilaServer::Generation::v6, "/LilaMobil");
  seed(fake);
  auto refused = test::run_async(lila_connect(fake.base_url(), "kurum", "yanlış"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(display_lila_error(refused.error()), "login failed: v6 login reddedildi (login sayfasında kalındı)");

  auto client = connect_ok(fake.base_url());
  auto& session = static_cast<LilaV6Session&>(client->backend());
  EXPECT_EQ(session.base_url(), fake.app_url());

  // A lost session shows the sign-in page instead of the people list: a failure, nothing cached.
  fake.lapse_sessions();
  auto lost = test::run_async(session.people_lists());
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().kind, LilaError::Kind::LoginFailed);

  client = connect_ok(fake.base_url());
  auto& fresh = static_cast<LilaV6Session&>(client->backend());
  fake.script("/YPlanlama/DataEvents", {FakeResponse::json(std::string(500, 'x'))});
  auto bad = test::run_async(fresh.query_events(kJan30, kFeb2));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text.starts_with("DataEvents JSON: ")) << bad.error().text;
  EXPECT_TRUE(bad.error().text.ends_with("; gövde: " + std::string(200, 'x'))) << bad.error().text;

  fake.script("/YPlanlama/DataEvents", {FakeResponse::json(R"({"Rows":[],"Error":true,"ErrorMessage":["a","b"]})")});
  EXPECT_EQ(test::run_async(fresh.query_events(kJan30, kFeb2)).error(), LilaError::api("a; b"));

  // Educators are asked per range: a later range is not answered with the first one's list.
  auto first = test::run_async(fresh.personnel_options(kJan30, kJan30));
  auto later = test::run_async(fresh.personnel_options(year{2025} / 2 / 3, year{2025} / 2 / 3));
  ASSERT_TRUE(first && later);
  EXPECT_EQ(first->size(), 2u);
  ASSERT_EQ(later->size(), 1u);
  EXPECT_EQ((*later)[0].id, guid(2, 1));
  auto empty = test::run_async(fresh.personnel_options(year{2025} / 6 / 1, year{2025} / 6 / 1));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // The site lists only the educators planned in the range: none is a day without lessons, and
  // no events are asked for.
  auto events_asked = fake.count("POST", "/YPlanlama/DataEvents");
  const Date sunday = year{2025} / 6 / 1;
  auto none = test::run_async(fresh.fetch_plans(sunday, sunday));
  ASSERT_TRUE(none) << display_lila_error(none.error());
  EXPECT_TRUE(none->lessons.empty());
  auto free_week = test::run_async(fresh.fetch_plans(year{2025} / 6 / 2, year{2025} / 6 / 8));
  ASSERT_TRUE(free_week) << display_lila_error(free_week.error());
  EXPECT_TRUE(free_week->lessons.empty());
  auto hours = test::run_async(fresh.fetch_saat_day(sunday));
  ASSERT_TRUE(hours) << display_lila_error(hours.error());
  EXPECT_TRUE(hours->empty());
  EXPECT_EQ(fake.count("POST", "/YPlanlama/DataEvents"), events_asked);
  auto fills = fake.count("POST", "/YPlanlama/FillPersonel");
  (void)test::run_async(fresh.personnel_options(year{2025} / 6 / 1, year{2025} / 6 / 1));
  EXPECT_EQ(fake.count("POST", "/YPlanlama/FillPersonel"), fills + 1);  // an empty list is asked again
  EXPECT_TRUE(fake.refusals().empty()) << fake.refusals()[0];
}

TEST(LilaV6, PeopleListsPageAndStopOnAServerThatIgnoresPages) {
  FakeLilaServer fake(FakeLilaServer::Generation::v6);
  seed(fake);
  fake.set_students(fake_people(1, 1000, "Öğrenci"));
  auto client = connect_ok(fake.base_url());
  auto& session = static_cast<LilaV6Session&>(client->backend());
  auto people = test::run_async(session.people_lists());
  ASSERT_TRUE(people) << display_lila_error(people.error());
  EXPECT_EQ(people->first.size(), 1000u);
  EXPECT_EQ(fake.count("GET", "/Ogrenci"), 2u);  // exactly 1000 rows: a second, empty page ends it

  test::run_async(session.reset_cache());
  fake.ignore_page_number(true);
  auto endless = test::run_async(session.people_lists());
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error().kind, LilaError::Kind::Unexpected);
  EXPECT_EQ(fake.count("GET", "/Ogrenci"), 4u);
  fake.ignore_page_number(false);
  ASSERT_TRUE(test::run_async(session.people_lists()));  // nothing was cached by the failure
  EXPECT_EQ(fake.count("GET", "/Ogrenci"), 6u);
}

TEST(LilaConnect, RedirectsAndFormsMayNotLeaveTheTypedOrigin) {
  for (auto generation : {FakeLilaServer::Generation::v4, FakeLilaServer::Generation::v6}) {
    FakeLilaServer fake(generation);
    fakes::FakeHttpServer elsewhere;
    fake.set_login_redirect(elsewhere.base_url() + "/topla");
    auto r = test::run_async(lila_connect(fake.base_url(), "kurum", "lila-parola"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), LilaError::http("redirect to another origin refused: " + elsewhere.base_url()));
    EXPECT_EQ(elsewhere.request_count(), 0u);
  }
  FakeLilaServer fake(FakeLilaServer::Generation::v6);
  fakes::FakeHttpServer elsewhere;
  fake.set_form_action(elsewhere.base_url() + "/Account/Login");
  auto r = test::run_async(lila_connect(fake.base_url(), "kurum", "lila-parola"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), LilaError::login_parse("v6 login form action başka bir adrese gönderiyor: " + elsewhere.base_url()));
  EXPECT_EQ(elsewhere.request_count(), 0u);
  EXPECT_EQ(fake.count("POST", "/Account/Login"), 0u);
}

TEST(LilaConnect, DetectionNamesTheCandidatesItTried) {
  fakes::FakeHttpServer plain;
  plain.on("GET", "/", [](const fakes::FakeRequest&) { return FakeResponse{200, {}, "<html>IIS</html>"}; });
  auto r = test::run_async(lila_connect(plain.base_url() + "/x/y.aspx", "u", "p"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), LilaError::login_parse("Lila sürümü/base belirlenemedi (denenenler: " + plain.base_url() +
                                              "/x/y.aspx, " + plain.base_url() + "/LilaMobil, " + plain.base_url() + ")"));
  EXPECT_EQ(test::run_async(lila_connect("  ", "u", "p")).error(), LilaError::login_parse("base url is empty"));
}

TEST(LilaConnect, AnAnswerThatNeverComesEndsTheCall) {
  fakes::FakeHttpServer silent;
  silent.on("GET", "/", [](const fakes::FakeRequest&) {
    FakeResponse r;
    r.hang = true;
    return r;
  });
  LilaHttpOptions options;
  options.timeout = milliseconds(300);
  auto started = steady_clock::now();
  auto r = test::run_async(lila_connect_with(silent.base_url(), "u", "p", options));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, LilaError::Kind::LoginParse);
  EXPECT_LT(steady_clock::now() - started, test::scaled(seconds(5)));
}

// Several first calls at once on one session: each look-up is loaded once.
template <class Make>
void run_concurrently(int n, Make make) {
  test::PrivateLoop ctx;
  int failures = 0;
  for (int i = 0; i < n; ++i)
    boost::asio::co_spawn(ctx, make(i), [&](std::exception_ptr e, bool ok) { failures += (e || !ok) ? 1 : 0; });
  ctx.run_for(seconds(30));
  EXPECT_EQ(failures, 0);
}

runtime::awaitable<bool> plans_ok(LilaClient& client, Date first, Date last) {
  auto r = co_await client.fetch_plans(first, last);
  co_return r.has_value();
}

TEST(LilaConcurrent, FirstCallsLoadEachLookupOnce) {
  for (auto generation : {FakeLilaServer::Generation::v4, FakeLilaServer::Generation::v6}) {
    FakeLilaServer fake(generation);
    seed(fake);
    auto client = connect_ok(fake.base_url());
    run_concurrently(6, [&](int) { return plans_ok(*client, kJan30, kFeb2); });
    if (generation == FakeLilaServer::Generation::v4) {
      EXPECT_EQ(fake.count("GET", "/CPanel/LisansTanim.aspx/GetPersonelTanimlari"), 1u);
      EXPECT_EQ(fake.count("POST", "/CPanel/LisansTanim.aspx/GetOgrenciTanimlari"), 1u);
      EXPECT_EQ(fake.count("GET", "/CPanel/LisansTanim.aspx/GetDersSaatTanimlari"), 1u);
    } else {
      EXPECT_EQ(fake.count("GET", "/Ogrenci"), 1u);
      EXPECT_EQ(fake.count("GET", "/Personel"), 1u);
      EXPECT_EQ(fake.count("GET", "/YPlanlama"), 1u);
      EXPECT_EQ(fake.count("POST", "/YPlanlama/FillPersonel"), 1u);
    }
  }
}

}  // namespace
}  // namespace quorel::lila
