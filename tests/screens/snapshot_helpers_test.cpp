// The pure parts of the screen snapshots: settings, the day, a person's camera day, sessions,
// scenarios, lesson states and labels, notes, and the service windows.
#include "screens/snapshot/common.hpp"
#include "screens/snapshot/service.hpp"
#include "screens/snapshot/session.hpp"
#include "screens/snapshot_fixture.hpp"
#include "util/calendar.hpp"

#include <gtest/gtest.h>

namespace quorel::screens {
namespace {

using test::at;
using test::day;

TEST(SnapshotSettings, LenientReadingOfEveryKey) {
  const ScreenSettings broken("{not json");
  EXPECT_EQ(broken.value(), nlohmann::json::object());
  EXPECT_EQ(broken.text_or("direction", "both"), "both");
  EXPECT_TRUE(broken.first_entry_mode());

  const ScreenSettings s(
      R"({"direction":5,"exit_extra_min":-3,"a":2.5,"b":1000000000000000,"c":18446744073709551615,
          "limit0":0,"limit_big":10000,"direction_source":"camera","flag":"false","n":-9223372036854775808})");
  EXPECT_EQ(s.text_or("direction", "both"), "both");
  EXPECT_EQ(s.minutes("exit_extra_min", 2, 0, 10080), 0);
  EXPECT_EQ(s.minutes("a", 2, 0, 10080), 2);
  EXPECT_EQ(s.minutes("b", 2, 0, 10080), 10080);
  EXPECT_EQ(s.integer("c"), std::nullopt);  // beyond 64 bits
  EXPECT_EQ(s.integer("n"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(std::clamp<std::int64_t>(s.integer_or("limit0", 20), 1, 500), 1);
  EXPECT_EQ(std::clamp<std::int64_t>(s.integer_or("limit_big", 20), 1, 500), 500);
  EXPECT_FALSE(s.first_entry_mode());
  EXPECT_EQ(s.boolean("flag"), std::nullopt);

  EXPECT_TRUE(ScreenSettings(R"({"direction_source":"first_entry"})").first_entry_mode());
  EXPECT_TRUE(ScreenSettings(R"({"direction_source":7})").first_entry_mode());
  // A value that is no object has no keys but is still what was read.
  const ScreenSettings list("[1,2]");
  EXPECT_EQ(list.integer("0"), std::nullopt);
  EXPECT_EQ(list.value(), nlohmann::json::parse("[1,2]"));
}

TEST(SnapshotClock, TodayIsTheDateAtPlusThree) {
  EXPECT_EQ(snapshot_today(at("2026-03-04T22:30:00Z")), "2026-03-05");
  EXPECT_EQ(snapshot_today(at("2026-03-04T20:59:59Z")), "2026-03-04");
  EXPECT_EQ(snapshot_today(at("2026-03-04T21:00:00Z")), "2026-03-05");
  EXPECT_EQ(snapshot_tomorrow(at("2026-12-31T21:00:00Z")), "2027-01-02");
  EXPECT_EQ(clock_text(*util::parse_rfc3339("2026-03-05T07:05:59Z")), "10:05");  // the clock at +03:00
  EXPECT_EQ(clock_text(*util::parse_rfc3339("2026-03-05t23:59:00+03:00")), "23:59");
  EXPECT_EQ(whole_seconds(at(day("10:00:00")), at("2026-03-05T09:59:00.500+03:00")), -59);  // toward zero
}

TEST(SnapshotPersonDay, SixtySecondRuleAndInstantOrder) {
  std::vector<DayActivity> rows = {{"a1", "entry", day("09:00:00")}, {"a2", "exit", day("09:00:40")}};
  auto d = person_day(rows);
  ASSERT_TRUE(d.first);
  EXPECT_EQ(d.first->uuid, "a1");
  EXPECT_FALSE(d.last_exit);
  EXPECT_FALSE(d.last_is_entry);

  rows.push_back({"a3", "entry", day("09:01:00")});
  d = person_day(rows);
  ASSERT_TRUE(d.last_exit);
  EXPECT_EQ(d.last_exit->uuid, "a3");
  EXPECT_TRUE(d.last_is_entry);

  // Instants, not texts, decide: 06:30Z is 09:30 at +03:00, before 09:45.
  rows = {{"b1", "entry", "2026-03-05T06:30:00Z"}, {"b0", "entry", day("09:45:00")}, {"bad", "exit", "yesterday"}};
  d = person_day(rows);
  ASSERT_TRUE(d.first && d.last_exit);
  EXPECT_EQ(d.first->uuid, "b1");
  EXPECT_EQ(d.last_exit->uuid, "b0");
  EXPECT_TRUE(d.last_is_entry);  // the last reading that reads is the entry at 09:45

  rows = {{"x", "entry", "garbage"}};
  d = person_day(rows);
  EXPECT_FALSE(d.first);
  EXPECT_TRUE(d.last_is_entry);
}

TEST(SnapshotNames, DisplayNameAndRoleFilter) {
  struct Case {
    std::optional<std::string> plain;
    NameDisplay display;
    std::string want;
  } cases[] = {
      {"Ali Veli", NameDisplay::plain, "Ali Veli"},
      {"", NameDisplay::plain, "A** V**"},
      {std::nullopt, NameDisplay::plain, "A** V**"},
      {"Ali Veli", NameDisplay::masked, "A** V**"},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_display_name("A** V**", c.plain, c.display), c.want);

  EXPECT_EQ(parse_screen_role_filter("educator"), RoleFilter::educator);
  EXPECT_EQ(parse_screen_role_filter("student"), RoleFilter::student);
  for (std::string_view t : {"all", "", "EDUCATOR", " student", "students"})
    EXPECT_EQ(parse_screen_role_filter(t), RoleFilter::all) << t;
  EXPECT_TRUE(role_passes(RoleFilter::student, 1));
  EXPECT_FALSE(role_passes(RoleFilter::student, std::nullopt));
  EXPECT_FALSE(role_passes(RoleFilter::educator, 1));
  EXPECT_TRUE(role_passes(RoleFilter::all, std::nullopt));
}

SessionLesson lesson_at(std::int64_t id, std::string_view hms, std::vector<std::string> students) {
  SessionLesson l;
  l.plan_id = id;
  l.start = *util::parse_rfc3339(day(hms));
  l.student_uuids = students;
  l.student_names = students;
  return l;
}

TEST(SnapshotSessions, GroupingByStudentsAndGap) {
  auto s = group_sessions({lesson_at(3, "10:30:00", {"b", "a"}), lesson_at(1, "09:00:00", {"a", "b"}),
                           lesson_at(2, "09:40:00", {"a", "b"})});
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].lessons.size(), 3u);
  EXPECT_EQ(s[0].student_uuids, (std::vector<std::string>{"a", "b"}));

  s = group_sessions({lesson_at(1, "09:00:00", {"a", "b"}), lesson_at(2, "09:40:00", {"a", "b"}),
                      lesson_at(3, "10:31:00", {"a", "b"})});
  EXPECT_EQ(s.size(), 2u);
  s = group_sessions({lesson_at(1, "09:00:00", {"a"}), lesson_at(2, "09:40:00", {"a", "b"})});
  EXPECT_EQ(s.size(), 2u);

  const auto breaks = format_breaks(lesson_breaks(
      group_sessions({lesson_at(1, "09:00:00", {"a"}), lesson_at(2, "09:50:00", {"a"})})[0].lessons));
  EXPECT_EQ(wire::write(breaks), "[[\"" + day("09:40:00") + "\",\"" + day("09:50:00") + "\"]]");
}

TEST(SnapshotSessions, EducatorScenarios) {
  const auto two = group_sessions({lesson_at(1, "09:00:00", {"a"}), lesson_at(2, "09:40:00", {"a"}),
                                   lesson_at(3, "11:00:00", {"z"})});
  ASSERT_EQ(two.size(), 2u);
  using S = SessionScenario;
  struct Case {
    std::string when;
    bool entry;
    bool exit;
    S want;
    std::optional<std::size_t> current;
    std::optional<std::size_t> next;
  } cases[] = {
      {"08:59:00", false, false, S::educator_entry_pending, {}, {}},
      {"09:00:00", false, false, S::educator_entry_late, {}, {}},
      {"10:21:59", true, false, S::session_active, 0, {}},
      {"10:22:30", true, false, S::session_completed, 0, 1},
      {"10:23:30", true, false, S::between_long, {}, 1},
      {"10:30:00", true, false, S::between_short, {}, 1},  // exactly 1800 s ahead
      {"10:29:59", true, false, S::between_long, {}, 1},
      {"11:42:59", true, false, S::session_completed, 1, {}},
      {"11:43:00", true, false, S::educator_exit_pending, {}, {}},
      {"11:43:00", true, true, S::day_done, {}, {}},
  };
  for (const auto& c : cases) {
    auto d = educator_scenario(at(day(c.when)), two, 2, c.entry, c.exit);
    EXPECT_EQ(d.scenario, c.want) << c.when << " " << scenario_name(d.scenario);
    EXPECT_EQ(d.current, c.current) << c.when;
    EXPECT_EQ(d.next, c.next) << c.when;
  }
  EXPECT_EQ(educator_scenario(at(day("10:00:00")), {}, 2, true, true).scenario, S::no_plans_today);
}

TEST(SnapshotSessions, LessonLineStatesAndLabels) {
  const auto start = at(day("09:00:00"));
  const auto end = at(day("09:40:00"));
  using O = std::optional<util::TimePoint>;
  struct Case {
    std::string now;
    O entry;
    O exit;
    int state;
    std::int64_t minutes;
    std::string label;
  } cases[] = {
      {"08:59:59", {}, {}, 9, 0, "Sırada"},
      {"09:19:59", {}, {}, 7, 19, "Bekleniyor · 19 dk gecikme"},
      {"09:20:00", {}, {}, 8, 0, "Katılım sağlanmadı"},
      {"09:10:00", at(day("08:59:00")), {}, 5, 0, "Devam ediyor"},
      {"09:10:00", at(day("09:05:30")), {}, 6, 5, "Devam ediyor · giriş 5 dk gecikmeli"},
      {"09:40:00", {}, {}, 4, 0, "Eksik · giriş kaydı yok"},
      {"09:50:00", at(day("09:40:00")), at(day("09:45:00")), 8, 0, "Katılım sağlanmadı"},
      {"09:50:00", at(day("09:00:00")), {}, 3, 0, "Eksik · çıkış kaydı yok"},
      {"09:50:00", at(day("09:05:00")), at(day("09:37:00")), 2, 3, "Tamamlandı · çıkış 3 dk erken"},
      {"09:50:00", at(day("09:05:00")), at(day("09:41:00")), 1, 5, "Tamamlandı · giriş 5 dk gecikmeli"},
      {"09:50:00", at(day("08:55:00")), at(day("09:40:00")), 0, 0, "Tamamlandı"},
  };
  for (const auto& c : cases) {
    auto [state, minutes] = lesson_line_state(at(day(c.now)), start, end, c.entry, c.exit);
    EXPECT_EQ(state, c.state) << c.now;
    EXPECT_EQ(minutes, c.minutes) << c.now;
    EXPECT_EQ(lesson_line_label(state, minutes), c.label) << c.now;
  }
  EXPECT_GT(lesson_line_priority(4), lesson_line_priority(8));
  EXPECT_GT(lesson_line_priority(8), lesson_line_priority(3));
  EXPECT_LT(lesson_line_priority(0), lesson_line_priority(9));
}

TEST(SnapshotSessions, PlanLessonStatuses) {
  const auto start = at(day("09:00:00"));
  const auto end = at(day("09:40:00"));
  using O = std::optional<util::TimePoint>;
  struct Case {
    std::string now;
    O entry;
    O exit;
    bool keep;
    std::string status;
    std::optional<std::int64_t> minutes;
  } cases[] = {
      {"08:00:00", {}, {}, false, "upcoming", {}},
      {"09:10:00", {}, {}, false, "late", {}},
      {"09:40:00", {}, {}, false, "no_show", {}},
      {"09:50:00", at(day("09:41:00")), {}, false, "no_show", {}},
      {"09:10:00", at(day("09:00:00")), {}, false, "in_progress", {}},
      {"09:50:00", at(day("09:00:00")), {}, false, "awaiting_exit", {}},
      {"09:50:00", at(day("09:00:00")), {}, true, "in_progress", {}},
      {"09:50:00", at(day("09:00:00")), at(day("08:50:00")), false, "awaiting_exit", {}},
      {"09:50:00", at(day("09:00:00")), at(day("09:39:30")), false, "done_early", 1},
      {"09:39:45", at(day("09:00:00")), at(day("09:29:59")), false, "early_exit", 11},
      {"09:50:00", at(day("09:00:00")), at(day("09:40:00")), false, "done_ok", {}},
  };
  for (const auto& c : cases) {
    auto [status, minutes] = plan_lesson_status(at(day(c.now)), start, end, c.entry, c.exit, c.keep);
    EXPECT_EQ(status, c.status) << c.now;
    EXPECT_EQ(minutes, c.minutes) << c.now;
  }
}

TEST(SnapshotSessions, NotesGapsAndWindows) {
  EXPECT_EQ(format_gap_minutes(45), "45 dk");
  EXPECT_EQ(format_gap_minutes(120), "2 sa");
  EXPECT_EQ(format_gap_minutes(135), "2 sa 15 dk");
  EXPECT_EQ(format_gap_minutes(0), "0 dk");

  Session s = group_sessions({lesson_at(1, "09:00:00", {"u1", "u2", "u3", "u4"})})[0];
  s.student_names = {"Ali", "Can", "Ece", "Nil"};
  auto next_at = [](std::string_view hms, bool camera, bool same) {
    NextLessonInfo i;
    i.start = *util::parse_rfc3339(day(hms));
    i.camera = camera;
    i.same_educator = same;
    i.educator_display = "Eda Hoca";
    return i;
  };
  std::vector<NextLesson> next = {{"u1", "Ali", next_at("11:55:00", true, true)},
                                  {"u2", "Can", std::nullopt},
                                  {"u3", "Ece", next_at("13:00:00", false, true)},
                                  {"u4", "Nil", next_at("14:10:00", true, false)}};
  auto [code, notes] = next_lesson_notes(s, next);
  EXPECT_EQ(code, "x");
  EXPECT_EQ(notes, (std::vector<std::string>{
                       "Ali ile sonraki ders 11:55'te yapılacaktır (ara: 2 sa 15 dk).",
                       "Can için bugün başka ders bulunmamaktadır. Öğrenci çıkış işlemlerinin yüz tanıma sistemi "
                       "üzerinden gerçekleştirilmesi gerekmektedir.",
                       "Ece için sonraki ders kamera takibi dışındadır (13:00).",
                       "Sonraki ders Eda Hoca ile 14:10'te devam edecektir.",
                   }));
  EXPECT_EQ(next_lesson_note_lines(s.student_names, next, 0, 4, false),
            (std::vector<std::string>{
                "Ali: sonraki ders 11:55'te, yine sende.",
                "Can: bugün başka dersi yok. Öğrenci çıkış işlemlerinin yüz tanıma sistemi üzerinden "
                "gerçekleştirilmesi gerekmektedir.",
                "Ece: sonraki dersi kamera takibi dışındadır (13:00).",
                "Nil: sonraki Eda Hoca ile 14:10'te.",
            }));
  EXPECT_EQ(next_lesson_note_lines(s.student_names, next, 3, 4, true),
            (std::vector<std::string>{"Sonraki: Eda Hoca ile 14:10'te."}));
  EXPECT_EQ(next_lesson_notes(s, {{"u2", "Can", std::nullopt}}).first, "z");
  EXPECT_EQ(next_lesson_notes(s, {{"u3", "Ece", next_at("13:00:00", false, true)}}).first, "y");

  const auto ten = *util::parse_rfc3339(day("10:00:00"));
  EXPECT_EQ(time_text(screen_access_expiry({ten}, 15)), day("10:55:00"));
  EXPECT_EQ(time_text(screen_access_expiry({ten}, -10)), day("10:30:00"));
  EXPECT_EQ(time_text(screen_access_expiry({ten, *util::parse_rfc3339(day("23:50:00"))}, 15)),
            "2026-03-06T00:45:00+03:00");
}

TEST(SnapshotSessions, ErrorPayloadShape) {
  auto p = educator_session_error_payload(at("2026-03-04T21:00:00.250Z"), "e'1", "educator_role_invalid");
  EXPECT_EQ(wire::write(p),
            R"({"today":"2026-03-05","educator_uuid":"e'1","educator_display":"","server_time":)"
            R"("2026-03-04T21:00:00.250+00:00","status":"no_plans_today","status_message":"","active_session":null,)"
            R"("action_message":{"scenario":"","lines":[]},"sessions":[],"relevant_uuids":[],)"
            R"("educator_entry_at":null,"educator_exit_at":null,"recent_activities":[],)"
            R"("error":"educator_role_invalid","config":{}})");
}

// ---- service windows ----------------------------------------------------------------------------

ServiceTrip service_trip(std::string uuid, std::string_view start, std::string_view end, bool camera = true,
                         bool tomorrow = false) {
  ServiceTrip t;
  t.uuid = uuid;
  t.display_name = "N-" + uuid;
  t.start = *util::parse_rfc3339(day(start));
  t.end = *util::parse_rfc3339(day(end));
  t.pickup = ServiceRef{3, "Servis 3", "red", "kapıda"};
  t.dropoff = ServiceRef{4, "Servis 4", std::nullopt, std::nullopt};
  t.camera = camera;
  t.tomorrow = tomorrow;
  return t;
}

TEST(SnapshotServiceWindows, PickupAndDropoffStatusesOverTime) {
  const std::vector<ServiceTrip> trips = {service_trip("s", "16:00:00", "17:00:00")};
  std::unordered_map<std::string, PersonPresence> nobody;
  std::unordered_map<std::string, PersonPresence> arrived = {
      {"s", {util::parse_rfc3339(day("15:40:00")), std::nullopt}}};
  std::unordered_map<std::string, PersonPresence> left = {
      {"s", {util::parse_rfc3339(day("15:40:00")), util::parse_rfc3339(day("17:10:00"))}}};
  struct Case {
    std::string now;
    const std::unordered_map<std::string, PersonPresence>* seen;
    bool keep_past;
    std::string pickup;   // "" = no row; "x/past" = shown as past
    std::string dropoff;
  } cases[] = {
      {"14:59:59", &nobody, false, "", ""},
      {"15:00:00", &nobody, false, "waiting", ""},
      {"16:00:00", &nobody, false, "missing", ""},
      {"16:30:00", &nobody, false, "", ""},
      {"16:30:00", &nobody, true, "missing/past", ""},
      {"15:50:00", &arrived, false, "arrived", ""},
      {"15:55:00", &arrived, false, "", ""},
      {"16:50:00", &arrived, false, "", "waiting"},
      {"17:05:00", &arrived, false, "", "ready"},
      {"17:24:59", &left, false, "", "left"},
      {"17:25:00", &left, false, "", ""},
      {"17:31:00", &nobody, true, "missing/past", ""},  // never entered: no drop-off at all
  };
  ServiceMinutes m;
  for (const auto& c : cases) {
    auto rows = classify_service_trips(trips, *c.seen, at(day(c.now)), m, ServiceLists::both, c.keep_past);
    auto shown = [](const std::vector<ServiceTrackingRow>& r) {
      if (r.empty()) return std::string();
      return r[0].status + (r[0].past ? "/past" : "");
    };
    EXPECT_EQ(shown(rows.pickups), c.pickup) << c.now;
    EXPECT_EQ(shown(rows.dropoffs), c.dropoff) << c.now;
  }
  auto early = classify_service_trips(trips, nobody, at(day("14:59:59")), m, ServiceLists::both, false);
  ASSERT_TRUE(early.next_pickup_at && early.next_dropoff_at);
  EXPECT_EQ(time_text(*early.next_pickup_at), day("15:00:00"));
  EXPECT_EQ(time_text(*early.next_dropoff_at), day("16:45:00"));
  auto since = classify_service_trips(trips, arrived, at(day("15:50:00")), m, ServiceLists::both, false);
  EXPECT_EQ(wire::write(since.pickups.at(0).since), "\"" + day("15:40:00") + "\"");
  EXPECT_EQ(since.pickups.at(0).note, "kapıda");

  auto only = classify_service_trips(trips, nobody, at(day("14:00:00")), m, ServiceLists::pickup, false);
  EXPECT_FALSE(only.next_dropoff_at);
}

TEST(SnapshotServiceWindows, NoCameraTomorrowAndOrder) {
  std::vector<ServiceTrip> trips = {service_trip("t", "09:00:00", "10:00:00", true, true),
                                    service_trip("b", "16:00:00", "17:00:00", false),
                                    service_trip("a", "16:00:00", "17:00:00", false)};
  std::unordered_map<std::string, PersonPresence> none;
  ServiceMinutes m;
  m.done_keep = 60;
  auto rows = classify_service_trips(trips, none, at(day("16:50:00")), m, ServiceLists::both, false);
  ASSERT_EQ(rows.pickups.size(), 3u);
  EXPECT_EQ(rows.pickups[0].uuid, "a");
  EXPECT_EQ(rows.pickups[0].status, "no_camera");
  EXPECT_EQ(rows.pickups[1].uuid, "b");
  EXPECT_EQ(rows.pickups[2].day, "tomorrow");
  EXPECT_EQ(rows.pickups[2].status, "waiting");
  ASSERT_EQ(rows.dropoffs.size(), 2u);  // tomorrow's trips give no drop-off
  EXPECT_EQ(rows.dropoffs[0].status, "no_camera");
}

TEST(SnapshotServiceWindows, CollectKeepsTomorrowMorningsAndChosenServices) {
  ServiceDayEntries today, tomorrow;
  ServiceDayEntry e;
  e.start = *util::parse_rfc3339("2026-03-06T12:00:00+03:00");
  e.end = e.start;
  e.pickup = ServiceRef{3, "S3", {}, {}};
  e.dropoff = ServiceRef{4, "S4", {}, {}};
  tomorrow["noon"] = e;
  e.start = *util::parse_rfc3339("2026-03-06T12:00:01+03:00");
  tomorrow["late"] = e;
  e.start = *util::parse_rfc3339("2026-03-05T08:00:00+03:00");
  today["k"] = e;
  PersonNames names = {{"k", {"K***", "Kaan", 1}}};
  auto trips = collect_service_trips(today, tomorrow, names, NameDisplay::plain, {3}, std::chrono::hours(12));
  ASSERT_EQ(trips.size(), 2u);
  EXPECT_EQ(trips[0].uuid, "k");
  EXPECT_EQ(trips[0].display_name, "Kaan");
  EXPECT_TRUE(trips[0].pickup);
  EXPECT_FALSE(trips[0].dropoff);  // service 4 is not shown
  EXPECT_EQ(trips[1].uuid, "noon");
  EXPECT_TRUE(trips[1].tomorrow);
  EXPECT_EQ(trips[1].display_name, "\u2014");
}

}  // namespace
}  // namespace quorel::screens
