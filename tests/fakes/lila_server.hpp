// A loopback Lila server for tests, in either generation: v4 (WebForms pages and page web
// methods) or v6 (MVC pages, planning forms and JSON events), at "/" or under a folder such as
// "/LilaMobil". It signs in with a cookie, checks every body, query and multipart form it receives
// byte for byte against what the real server takes (400 on any deviation), serves fixture people
// and lessons, and keeps the lesson hours written back. Switches lapse the session, script fixed
// answers, send the sign-in elsewhere or point the sign-in form at another address, or hold every
// answer until released.
#pragma once

#include "fakes/http_server.hpp"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorel::fakes {

struct LilaFakePerson {
  std::int64_t sno = 0;       // v4 number
  std::string guid;           // v6 identifier (36 characters)
  std::string name;
  std::string identity_number;
};

struct LilaFakeLesson {
  std::int64_t id = 0;         // v4 plan SNO; the v6 event id is "ev-" and this number
  std::string date;            // "%Y-%m-%d"
  std::string start;           // "HH:MM"
  std::string end;             // "HH:MM"
  std::string saat_ad;         // v4 SaatAd and DersSaatAd
  std::int64_t educator = 0;   // the educator's sno
  std::vector<std::int64_t> students;
  std::string css_class;
  std::string type = "Planlama";  // v6 event type
};

class FakeLilaServer {
 public:
  enum class Generation { v4, v6 };

  // Listens on 127.0.0.1:port (0: a free port).
  FakeLilaServer(Generation generation, std::string prefix = "", std::string user = "kurum",
                 std::string password = "lila-parola", std::uint16_t port = 0);
  ~FakeLilaServer();
  FakeLilaServer(const FakeLilaServer&) = delete;
  FakeLilaServer& operator=(const FakeLilaServer&) = delete;

  std::string base_url() const { return http_.base_url(); }  // the server's origin
  std::string app_url() const { return http_.base_url() + prefix_; }
  FakeHttpServer& http() { return http_; }

  // ---- data ----------------------------------------------------------------------------------
  void set_students(std::vector<LilaFakePerson> people);
  void set_educators(std::vector<LilaFakePerson> people);
  void set_lessons(std::vector<LilaFakeLesson> lessons);
  // v4 lesson-hour definitions: name, hour, minute, second name.
  struct HourDefinition {
    std::string ad;
    std::string hour;
    std::string minute;
    std::string mebbis_ad;
  };
  void set_hour_definitions(std::vector<HourDefinition> defs);
  // v4: the entry page saves through AJAX (JSON reply) or as a classic form (page reply).
  void set_ajax_save(bool on);
  // The lesson (v4: its student place) as the server holds it now.
  std::optional<LilaFakeLesson> lesson(std::int64_t id) const;
  // v4: the recorded lesson hour of one student's place ("HH:MM"), if any.
  std::optional<std::string> recorded_hour(std::int64_t plan_ogrenci_id) const;
  // v4: every lesson hour written so far, by student place.
  struct RecordedHour {
    std::int64_t plan_id = 0;
    std::int64_t plan_ogrenci_id = 0;
    std::int64_t student = 0;
    std::string date;  // "%Y-%m-%d"
    std::string hour;  // "HH:MM"
  };
  std::vector<RecordedHour> recorded_hours() const;

  // ---- switches ------------------------------------------------------------------------------
  // Sessions handed out so far are forgotten, as if they had expired.
  void lapse_sessions();
  // The next requests of `path` (full path, without query) get these answers, in order.
  void script(const std::string& path, std::vector<FakeResponse> answers);
  // The sign-in POST answers with a redirect to this address instead of signing in.
  void set_login_redirect(std::optional<std::string> url);
  // v6: the sign-in form's action attribute.
  void set_form_action(std::optional<std::string> action);
  // v6: the people lists ignore PageNumber and serve page 1 every time.
  void ignore_page_number(bool on);
  // Requests of `method` and `path` (without prefix) answer `status` with an error page that repeats
  // them (FakeResponse::echo), headed by the body of the last sign-in the server received, as a
  // page that dumps its session state would.
  void echo_at(const std::string& method, const std::string& path, int status);
  // While on, every request waits unanswered until it is switched off or the server ends, so the
  // caller's work is provably in flight. The waiting request holds the server's only thread: the
  // switch must come from another thread (quorel-fake serves it on a control address of its own).
  void hold(bool on);
  std::size_t held() const;  // requests waiting now

  // ---- what was asked ------------------------------------------------------------------------
  std::size_t count(const std::string& method, const std::string& path) const;  // path without prefix
  std::size_t login_count() const;
  // Requests that the fake refused as malformed (400), with the reason.
  std::vector<std::string> refusals() const;

  // The fixed texts of the pages.
  static constexpr const char* kPlanningToken = "plan-token-7f3a";
  static constexpr const char* kEgitimTuruId = "0b9f3c2e-1111-4a4a-9c9c-0123456789ab";

 private:
  using Handler = FakeHttpServer::Handler;
  void route(const std::string& method, const std::string& path, FakeResponse (FakeLilaServer::*fn)(const FakeRequest&));
  FakeResponse dispatch(const FakeRequest& r, FakeResponse (FakeLilaServer::*fn)(const FakeRequest&));
  bool signed_in(const FakeRequest& r) const;
  FakeResponse refuse(const std::string& why);
  std::string new_session();
  // Replaces one of the data or switches under the lock, for the setters.
  template <class T>
  void store(T& field, T value) {
    std::lock_guard lk(mu_);
    field = std::move(value);
  }

  // v4
  FakeResponse v4_root(const FakeRequest& r);
  FakeResponse v4_login(const FakeRequest& r);
  FakeResponse v4_home(const FakeRequest& r);
  FakeResponse v4_personnel(const FakeRequest& r);
  FakeResponse v4_students(const FakeRequest& r);
  FakeResponse v4_plans(const FakeRequest& r);
  FakeResponse v4_hour_definitions(const FakeRequest& r);
  FakeResponse v4_student_hours(const FakeRequest& r);
  FakeResponse v4_saat_page(const FakeRequest& r);
  FakeResponse v4_saat_save(const FakeRequest& r);
  std::string v4_login_page() const;
  // v6
  FakeResponse v6_root(const FakeRequest& r);
  FakeResponse v6_account(const FakeRequest& r);
  FakeResponse v6_login(const FakeRequest& r);
  FakeResponse v6_people(const FakeRequest& r);
  FakeResponse v6_planning(const FakeRequest& r);
  FakeResponse v6_fill_personel(const FakeRequest& r);
  FakeResponse v6_data_events(const FakeRequest& r);
  FakeResponse v6_move_event(const FakeRequest& r);
  std::string v6_login_page() const;
  std::string v6_login_token_;

  FakeHttpServer http_;
  Generation generation_;
  std::string prefix_;
  std::string user_;
  std::string password_;
  mutable std::mutex mu_;
  std::vector<LilaFakePerson> students_;
  std::vector<LilaFakePerson> educators_;
  std::vector<LilaFakeLesson> lessons_;
  std::vector<HourDefinition> hours_;
  std::map<std::int64_t, std::string> recorded_;  // plan_ogrenci_id -> "HH:MM"
  bool ajax_save_ = true;
  bool ignore_page_number_ = false;
  std::set<std::string> sessions_;
  int session_seq_ = 0;
  std::size_t logins_ = 0;
  std::map<std::string, std::vector<FakeResponse>> scripts_;
  std::optional<std::string> login_redirect_;
  std::optional<std::string> form_action_;
  std::vector<std::string> refusals_;
  std::condition_variable hold_cv_;  // with mu_
  bool holding_ = false;
  bool closing_ = false;
  std::size_t held_ = 0;
};

// The fixture the Lila tests and `quorel-fake lila-v4`/`lila-v6` share: students "Ayşe Işık",
// "Öğrenci K2" and "Öğrenci K3" (numbers 1001-1003), educators "Eğitmen K1" and "Eğitmen K2"
// (2001, 2002), identity numbers 10000000000 plus the number, two lesson-hour definitions and
// five lessons, two of them on kLilaFixtureDay.
inline constexpr std::string_view kLilaFixtureDay = "2025-01-30";
std::string lila_fixture_guid(int kind, int n);  // kind 1 students, 2 educators
std::vector<LilaFakePerson> lila_fixture_people(int kind, int count, const char* stem);
void seed_lila_fixture(FakeLilaServer& fake);

}  // namespace quorel::fakes
