// The six snapshot builders against a real database file: one small day, golden payloads at fixed
// instants, and the dispatch by kind.
#include "attendance/day.hpp"
#include "screens/snapshot/dispatch.hpp"
#include "screens/snapshot_fixture.hpp"
#include "util/calendar.hpp"

#include <gtest/gtest.h>

namespace quorel::screens {
namespace {

using test::at;
using test::day;

// "@09:00:00" in a golden text stands for that clock time of the fixture day.
std::string golden(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '@' && i + 9 <= text.size()) {
      out += day(text.substr(i + 1, 8));
      i += 8;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// One day: an educator with two camera lessons (the first with two students), a camera-less
// lesson of the second student, and a visitor without plan.
class SnapshotDay : public test::SnapshotDb {
 protected:
  void SetUp() override {
    SnapshotDb::SetUp();
    named("e1", "E** H**", "Eda Hoca", 2);
    named("s1", "A** V**", "Ali Veli", 1);
    named("s2", "C** K**", "Can Kaya", 1);
    named("v1", "Z** Y**", std::nullopt, 1);
    p1 = lesson(day("09:00:00"), day("09:40:00"), "e1", {"s1", "s2"});
    p2 = lesson(day("14:00:00"), day("14:40:00"), "e1", {"s1"});
    p3 = lesson(day("16:00:00"), day("17:00:00"), std::nullopt, {"s2"}, 2);
    lesson("2026-03-04T23:50:00+03:00", "2026-03-05T00:30:00+03:00", "e1", {"s2"});  // the day before
    reading("a-e1-1", "e1", "entry", day("08:55:00"));
    reading("a-s1-1", "s1", "entry", day("09:00:10"));
    reading("a-s1-2", "s1", "exit", day("09:30:00"));
    reading("a-v1-1", "v1", "entry", day("10:00:00"));
    reading("a-v1-2", "v1", "exit", day("10:00:20"));
    reading("a-old", "s2", "entry", "2026-03-04T23:55:00+03:00");
  }

  std::int64_t p1 = 0, p2 = 0, p3 = 0;
  const util::TimePoint eleven = at(day("11:00:00"));
};

TEST_F(SnapshotDay, PendingGolden) {
  auto s = screen(ScreenKind::pending, R"({"exit_extra_min": 2})", RoleFilter::all, NameDisplay::plain);
  EXPECT_EQ(json_of(build_pending_snapshot(pool(), s, eleven)),
            golden(R"({"today":"2026-03-05","rows":[)"
                   R"({"plan_id":1,"person_uuid":"s2","slot_start":"09:00","expected_person":"Can Kaya","role":1,)"
                   R"("status":"overdue","minutes_until":-120,"direction":"entry","early_exit_at":null},)"
                   R"({"plan_id":2,"person_uuid":"s1","slot_start":"14:42","expected_person":"Ali Veli","role":1,)"
                   R"("status":"upcoming","minutes_until":222,"direction":"exit","early_exit_at":"@09:30:00"},)"
                   R"({"plan_id":2,"person_uuid":"e1","slot_start":"14:42","expected_person":"Eda Hoca","role":2,)"
                   R"("status":"upcoming","minutes_until":222,"direction":"exit","early_exit_at":null}],)"
                   R"("eligible_rows":[)"
                   R"({"plan_id":1,"person_uuid":"e1","direction":"entry","evidence_activity_uuid":"a-e1-1"},)"
                   R"({"plan_id":1,"person_uuid":"s1","direction":"entry","evidence_activity_uuid":"a-s1-1"},)"
                   R"({"plan_id":1,"person_uuid":"s2","direction":"entry","evidence_activity_uuid":null},)"
                   R"({"plan_id":2,"person_uuid":"e1","direction":"entry","evidence_activity_uuid":"a-e1-1"},)"
                   R"({"plan_id":2,"person_uuid":"e1","direction":"exit","evidence_activity_uuid":null},)"
                   R"({"plan_id":2,"person_uuid":"s1","direction":"entry","evidence_activity_uuid":"a-s1-1"},)"
                   R"({"plan_id":2,"person_uuid":"s1","direction":"exit","evidence_activity_uuid":"a-s1-2"}],)"
                   R"("config":{"exit_extra_min":2}})"));
}

TEST_F(SnapshotDay, PendingStatusesFollowTheClockAndPartners) {
  auto rows_at = [&](std::string_view hms, std::string config = "{}") {
    auto r = build_pending_snapshot(pool(), screen(ScreenKind::pending, config), at(day(hms)));
    if (!r) throw std::runtime_error(r.error().to_string());
    std::map<std::string, PendingRow> by;
    for (auto& row : r->rows) by[row.person_uuid + "/" + row.direction] = row;
    return by;
  };
  auto rows = rows_at("14:41:00");
  EXPECT_EQ(rows.at("s1/exit").status, "upcoming");
  EXPECT_EQ(rows.at("s1/exit").minutes_until, 1);
  rows = rows_at("14:41:01");
  EXPECT_EQ(rows.at("s1/exit").status, "grace");
  EXPECT_EQ(rows.at("s1/exit").minutes_until, 0);
  EXPECT_EQ(rows.at("s2/entry").minutes_until, -341);

  // A partner of the last lesson who was never seen keeps the others waiting.
  exec("INSERT INTO plan_students (plan_id, student_zuv_uuid) VALUES (?1, 's2')", p2);
  rows = rows_at("14:43:00");
  EXPECT_EQ(rows.at("s1/exit").status, "waiting_partner");
  EXPECT_EQ(rows.at("e1/exit").status, "waiting_partner");
  auto ordered = build_pending_snapshot(pool(), screen(ScreenKind::pending), at(day("14:43:00")));
  ASSERT_TRUE(ordered);
  std::string order;
  for (auto& row : ordered->rows) order += row.person_uuid + ":" + row.status + " ";
  EXPECT_EQ(order, "s2:overdue s2:overdue s1:waiting_partner e1:waiting_partner ");  // s2 now misses two lessons

  // An exit at or after the expected exit answers the row.
  reading("a-s1-3", "s1", "exit", day("14:45:00"));
  auto r = build_pending_snapshot(pool(), screen(ScreenKind::pending), at(day("14:50:00")));
  ASSERT_TRUE(r);
  EXPECT_TRUE(std::none_of(r->rows.begin(), r->rows.end(), [](auto& x) { return x.person_uuid == "s1"; }));
  bool found = false;
  for (auto& e : *r->eligible_rows)
    if (e.person_uuid == "s1" && e.direction == "exit") found = e.evidence_activity_uuid == "a-s1-3";
  EXPECT_TRUE(found);

  // With stored types, a day that ends on an "entry" has no closing exit.
  reading("a-s1-4", "s1", "entry", day("15:00:00"));
  rows = rows_at("15:10:00", R"({"direction_source":"camera","direction":"exit","exit_extra_min":-3})");
  EXPECT_EQ(rows.at("s1/exit").early_exit_at, std::nullopt);
  EXPECT_EQ(rows.at("s1/exit").slot_start, "14:40");
  EXPECT_EQ(rows.count("s2/entry"), 0u);
}

// The feed sends a time as it was stored, the form the camera server wrote kept, and one that
// does not read as an instant too: it is shown, never dropped or rewritten. The first entry it
// names is the person's earliest reading that reads, whatever the texts of the others: a blank
// for the "T" or a text that is no time sorts before it as text, not in time.
TEST_F(SnapshotDay, LiveFeedSendsTheStoredTimeTexts) {
  reading("a-v1-0", "v1", "entry", "2026-03-05 sabah");
  reading("a-v1-3", "v1", "exit", "2026-03-05 10:05:00.5Z");
  reading("a-v1-4", "v1", "exit", "2026-03-05Tlater");
  auto r = build_live_feed_snapshot(pool(), screen(ScreenKind::live_feed, R"({"limit":2})"), eleven);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->recent.size(), 2u);
  EXPECT_EQ(wire::write(r->recent[0]),
            R"({"uuid":"a-v1-4","direction":"exit","time":"2026-03-05Tlater","display_name":"Z** Y**","role":1,)"
            R"("first_entry_at":"2026-03-05T10:00:00+03:00","has_exempt_plan":false})");
  EXPECT_EQ(r->recent[1].uuid, "a-v1-2");
  EXPECT_FALSE(r->recent[0].time.value());
}

TEST_F(SnapshotDay, PendingFiltersAndDirections) {
  auto build = [&](std::string config, RoleFilter role) {
    auto r = build_pending_snapshot(pool(), screen(ScreenKind::pending, config, role), eleven);
    if (!r) throw std::runtime_error(r.error().to_string());
    return *r;
  };
  for (auto& row : build("{}", RoleFilter::student).rows) EXPECT_EQ(row.role, 1);
  for (auto& row : build("{}", RoleFilter::educator).rows) EXPECT_EQ(row.role, 2);
  auto exits = build(R"({"direction":"exit"})", RoleFilter::all);
  for (auto& e : *exits.eligible_rows) EXPECT_EQ(e.direction, "exit");
  auto none = build(R"({"direction":"sideways"})", RoleFilter::all);
  EXPECT_TRUE(none.rows.empty());
  EXPECT_EQ(wire::write(none), R"({"today":"2026-03-05","rows":[],"eligible_rows":[],"config":{"direction":"sideways"}})");
}

TEST_F(SnapshotDay, LiveFeedGoldenAndRules) {
  EXPECT_EQ(json_of(build_live_feed_snapshot(pool(), screen(ScreenKind::live_feed), eleven)),
            golden(R"({"recent":[)"
                   R"({"uuid":"a-v1-2","direction":"exit","time":"@10:00:20","display_name":"Z** Y**","role":1,)"
                   R"("first_entry_at":"@10:00:00","has_exempt_plan":false},)"
                   R"({"uuid":"a-v1-1","direction":"entry","time":"@10:00:00","display_name":"Z** Y**","role":1,)"
                   R"("first_entry_at":"@10:00:00","has_exempt_plan":false},)"
                   R"({"uuid":"a-s1-2","direction":"exit","time":"@09:30:00","display_name":"A** V**","role":1,)"
                   R"("first_entry_at":"@09:00:10","planned_exit_at":"@14:40:00","has_exempt_plan":false},)"
                   R"({"uuid":"a-s1-1","direction":"entry","time":"@09:00:10","display_name":"A** V**","role":1,)"
                   R"("first_entry_at":"@09:00:10","planned_exit_at":"@14:40:00","has_exempt_plan":false},)"
                   R"({"uuid":"a-e1-1","direction":"entry","time":"@08:55:00","display_name":"E** H**","role":2,)"
                   R"("first_entry_at":"@08:55:00","planned_exit_at":"@14:40:00","has_exempt_plan":false}],)"
                   R"("config":{}})"));

  auto uuids = [&](std::string config, RoleFilter role = RoleFilter::all) {
    auto r = build_live_feed_snapshot(pool(), screen(ScreenKind::live_feed, config, role), eleven);
    if (!r) throw std::runtime_error(r.error().to_string());
    std::string out;
    for (auto& i : r->recent) out += i.uuid + ":" + i.direction + " ";
    return out;
  };
  reading("a-s2-1", "s2", "entry", day("10:30:00"));  // s2 has a camera-less lesson today
  EXPECT_EQ(uuids(R"({"direction":"exit","limit":1})"), "a-v1-2:exit ");
  EXPECT_EQ(uuids(R"({"direction":"entry"})"), "a-s2-1:entry a-v1-1:entry a-s1-1:entry a-e1-1:entry ");
  EXPECT_EQ(uuids(R"({"direction_source":"camera","direction":"exit"})"), "a-v1-2:exit a-s1-2:exit ");
  EXPECT_EQ(uuids(R"({"direction_source":"camera","limit":2})"), "a-s2-1:entry a-v1-2:exit ");
  EXPECT_EQ(uuids(R"({"limit":0})"), "a-s2-1:entry ");
  EXPECT_EQ(uuids("{}", RoleFilter::educator), "a-e1-1:entry ");
  auto r = build_live_feed_snapshot(pool(), screen(ScreenKind::live_feed), eleven);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->recent.front().has_exempt_plan);
  EXPECT_EQ(r->recent.front().planned_exit_at, day("09:40:00"));
}

TEST_F(SnapshotDay, DailyAttendanceGolden) {
  EXPECT_EQ(json_of(build_daily_attendance_snapshot(pool(), screen(ScreenKind::daily_attendance), eleven)),
            golden(R"({"today":"2026-03-05","rows":[)"
                   R"({"uuid":"e1","display_name":"E** H**","role":2,"first_entry":"@08:55:00","last_exit":null,)"
                   R"("planned_first_entry":"@09:00:00","planned_last_exit":"@14:40:00","planned_exit_at":"@14:40:00",)"
                   R"("in_plan":true,"has_exempt_plan":false,"activities":[{"time":"@08:55:00","direction":"entry"}]},)"
                   R"({"uuid":"s1","display_name":"A** V**","role":1,"first_entry":"@09:00:10","last_exit":"@09:30:00",)"
                   R"("planned_first_entry":"@09:00:00","planned_last_exit":"@14:40:00","planned_exit_at":"@14:40:00",)"
                   R"("in_plan":true,"has_exempt_plan":false,"activities":[{"time":"@09:00:10","direction":"entry"},)"
                   R"({"time":"@09:30:00","direction":"exit"}]},)"
                   R"({"uuid":"v1","display_name":"Z** Y**","role":1,"first_entry":"@10:00:00","last_exit":null,)"
                   R"("planned_first_entry":null,"planned_last_exit":null,"in_plan":false,"has_exempt_plan":false,)"
                   R"("activities":[{"time":"@10:00:00","direction":"entry"},{"time":"@10:00:20","direction":"exit"}]},)"
                   R"({"uuid":"s2","display_name":"C** K**","role":1,"first_entry":null,"last_exit":null,)"
                   R"("planned_first_entry":"@09:00:00","planned_last_exit":"@09:40:00","planned_exit_at":"@09:40:00",)"
                   R"("in_plan":true,"has_exempt_plan":true,"activities":[]}],"config":{}})"));

  auto camera = build_daily_attendance_snapshot(
      pool(), screen(ScreenKind::daily_attendance, R"({"direction_source":"camera"})", RoleFilter::educator), eleven);
  ASSERT_TRUE(camera);
  ASSERT_EQ(camera->rows.size(), 4u);  // the role filter is not this kind's
  EXPECT_EQ(camera->rows[2].activities[1].direction, "exit");
  EXPECT_EQ(camera->rows[0].activities[0].direction, "entry");
}

TEST_F(SnapshotDay, DailyAttendanceOfAnEmptyDay) {
  EXPECT_EQ(json_of(build_daily_attendance_snapshot(pool(), screen(ScreenKind::daily_attendance, "[]"),
                                                    at("2026-06-01T09:00:00Z"))),
            R"({"today":"2026-06-01","rows":[],"config":[]})");
}

TEST_F(SnapshotDay, PlanControlAgainstTheDayDrafts) {
  auto drafts = attendance::build_day_drafts(pool(), *util::parse_date_checked("2026-03-05"), false, true);
  ASSERT_TRUE(drafts) << drafts.error();
  const attendance::PlanDraft* first = nullptr;
  for (const auto& d : *drafts)
    if (d.plan_id == p1) first = &d;
  ASSERT_NE(first, nullptr);

  auto r = build_plan_control_snapshot(pool(), screen(ScreenKind::plan_control, "{}", RoleFilter::all,
                                                      NameDisplay::plain),
                                       eleven);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(util::date_text(r->today), "2026-03-05");
  EXPECT_EQ(util::rfc3339(r->server_time), "2026-03-05T08:00:00+00:00");
  ASSERT_EQ(r->rows.size(), 3u);
  std::map<std::string, PlanControlRow> rows;
  for (auto& row : r->rows) rows[row.person_uuid] = row;
  EXPECT_EQ(rows.at("e1").state, "in_progress");
  EXPECT_EQ(rows.at("e1").display_name, "Eda Hoca");
  EXPECT_EQ(rows.at("e1").role, 2);
  EXPECT_EQ(rows.at("s2").state, "no_show");
  EXPECT_TRUE(rows.at("s2").has_exempt_plan);
  EXPECT_EQ(rows.at("s2").planned_start_at, first->effective_start_at);
  EXPECT_EQ(rows.at("s2").planned_end_at, first->effective_end_at);
  EXPECT_EQ(rows.at("s1").first_entry_at, util::StoredInstant::read(day("09:00:10")));
  // s1 left at 09:30, long before the end of the last lesson at 14:40.
  EXPECT_EQ(rows.at("s1").state, "early_exit");
  EXPECT_EQ(rows.at("s1").last_exit_at, util::StoredInstant::read(day("09:30:00")));
  EXPECT_EQ(rows.at("s1").minutes_early, (whole_seconds(at(day("09:30:00")), rows.at("s1").planned_end_at.instant) + 59) / 60);
  EXPECT_EQ(rows.at("e1").last_exit_at, std::nullopt);

  std::string kinds;
  for (auto& e : r->events) kinds += e.activity_uuid + ":" + e.kind + " ";
  EXPECT_EQ(kinds, "a-v1-1:no_plan a-s1-2:exit_early a-s1-1:entry a-e1-1:entry ");
  const auto& early = r->events[1];
  EXPECT_EQ(early.planned_end_at, first->effective_end_at);
  const auto end = first->effective_end_at.instant;
  EXPECT_EQ(early.minutes_early, (whole_seconds(at(day("09:30:00")), end) + 59) / 60);
  EXPECT_EQ(r->events[0].direction, "entry");
  EXPECT_EQ(r->events[0].planned_end_at, std::nullopt);

  ASSERT_EQ(r->no_plan_rows.size(), 1u);
  EXPECT_EQ(wire::write(r->no_plan_rows[0]),
            golden(R"({"person_uuid":"v1","display_name":"Z** Y**","role":1,"entry_at":"@10:00:00",)"
                   R"("exit_at":null,"activity_count":2})"));

  auto hidden = build_plan_control_snapshot(pool(), screen(ScreenKind::plan_control, R"({"show_no_plan":false})"),
                                            eleven);
  ASSERT_TRUE(hidden);
  EXPECT_TRUE(hidden->no_plan_rows.empty());
  EXPECT_TRUE(std::none_of(hidden->events.begin(), hidden->events.end(), [](auto& e) { return e.kind == "no_plan"; }));
  auto as_text = build_plan_control_snapshot(pool(), screen(ScreenKind::plan_control, R"({"show_no_plan":"false"})"),
                                             eleven);
  ASSERT_TRUE(as_text);
  EXPECT_EQ(as_text->no_plan_rows.size(), 1u);

  auto educators = build_plan_control_snapshot(pool(), screen(ScreenKind::plan_control, "{}", RoleFilter::educator),
                                               eleven);
  ASSERT_TRUE(educators);
  ASSERT_EQ(educators->rows.size(), 1u);
  EXPECT_EQ(educators->rows[0].person_uuid, "e1");
  EXPECT_TRUE(educators->no_plan_rows.empty());
  for (auto& e : educators->events) EXPECT_EQ(e.person_uuid, "e1");
}

TEST_F(SnapshotDay, EducatorSessionDuringTheFirstLesson) {
  auto s = screen(ScreenKind::educator_session_tracking, R"({"educator_uuid":"e1","sound_volume":3})");
  auto r = build_educator_session_snapshot(pool(), s, at(day("09:20:00")));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->status, "session_active");
  EXPECT_EQ(r->educator_display, "E** H**");
  EXPECT_EQ(util::rfc3339(r->server_time), "2026-03-05T06:20:00+00:00");
  EXPECT_EQ(wire::write(r->educator_entry_at), "\"" + day("08:55:00") + "\"");
  EXPECT_EQ(r->educator_exit_at, std::nullopt);
  EXPECT_EQ(r->action_message.scenario, "x");
  const std::vector<std::string> lines = {
      "A** V** ile sonraki ders 14:00'te yapılacaktır (ara: 4 sa 20 dk).",
      "C** K** için sonraki ders kamera takibi dışındadır (16:00).",
  };
  EXPECT_EQ(r->action_message.lines, lines);
  EXPECT_EQ(r->status_message, lines[0] + " " + lines[1]);
  ASSERT_EQ(r->sessions.size(), 2u);
  const auto& first = r->sessions[0];
  EXPECT_EQ(wire::write(first),
            golden(R"({"lesson_ids":[1],"start_at":"@09:00:00","plan_end_at":"@09:40:00",)"
                   R"("effective_end_at":"@09:42:00","student_uuids":["s1","s2"],"student_names":["A** V**","C** K**"],)"
                   R"("breaks":[],"display_label":"Katılım sağlanmadı","next_lesson_notes":[)"
                   R"("A** V**: sonraki ders 14:00'te, yine sende.",)"
                   R"("C** K**: sonraki dersi kamera takibi dışındadır (16:00)."],)"
                   R"("student_attendance":[{"uuid":"s1","display_name":"A** V**","has_entry":true},)"
                   R"({"uuid":"s2","display_name":"C** K**","has_entry":false}],"started":false,"exempt":false})"));
  ASSERT_TRUE(r->active_session);
  EXPECT_EQ(wire::write(*r->active_session), wire::write(first));
  EXPECT_EQ(r->sessions[1].display_label, "Sırada");
  EXPECT_TRUE(r->sessions[1].next_lesson_notes.empty());  // its one student has entered
  EXPECT_EQ(r->relevant_uuids, (std::vector<std::string>{"e1", "s1", "s2"}));
  std::string recent;
  for (auto& a : r->recent_activities) recent += a.uuid + ":" + a.direction + " ";
  EXPECT_EQ(recent, "a-s1-2:exit a-s1-1:entry a-e1-1:entry ");
  EXPECT_EQ(r->config, nlohmann::json::parse(R"({"educator_uuid":"e1","sound_volume":3})"));

  auto later = build_educator_session_snapshot(pool(), s, at(day("12:00:00")));
  ASSERT_TRUE(later);
  EXPECT_EQ(later->status, "between_long");
  EXPECT_EQ(later->status_message, "Sonraki ders 14:00'te başlayacaktır: A** V** (boşluk: 2 sa)");
  EXPECT_EQ(later->sessions[0].display_label, "Eksik · giriş kaydı yok");
}

TEST_F(SnapshotDay, EducatorSessionErrorsAndCameraLessDays) {
  auto build = [&](std::string config) {
    auto r = build_educator_session_snapshot(pool(), screen(ScreenKind::educator_session_tracking, config), eleven);
    if (!r) throw std::runtime_error(r.error().to_string());
    return *r;
  };
  struct Case {
    std::string config;
    std::string uuid;
    std::string error;
  } cases[] = {
      {"not json", "", "educator_not_found"},
      {R"({"educator_uuid":7})", "", "educator_not_found"},
      {R"({"educator_uuid":"nobody"})", "nobody", "educator_not_found"},
      {R"({"educator_uuid":"s1"})", "s1", "educator_role_invalid"},
  };
  for (const auto& c : cases) {
    auto p = build(c.config);
    EXPECT_EQ(p.error, c.error) << c.config;
    EXPECT_EQ(p.educator_uuid, c.uuid) << c.config;
    EXPECT_EQ(p.config, nlohmann::json::object()) << c.config;
    EXPECT_TRUE(p.sessions.empty());
  }

  named("e2", "Ö** Ğ**", std::nullopt, 2);
  auto none = build(R"({"educator_uuid":"e2"})");
  EXPECT_EQ(none.status, "no_plans_today");
  EXPECT_EQ(none.status_message,
            "Bugün için planlanmış ders bulunmamaktadır. Quorel uygulamasından plan bilgilerini kontrol etmeniz "
            "gerekmektedir.");
  lesson(day("10:00:00"), day("10:40:00"), "e2", {"s1"}, 2);
  lesson(day("13:00:00"), day("13:40:00"), "e2", {}, 2);
  auto exempt = build(R"({"educator_uuid":"e2"})");
  EXPECT_EQ(exempt.status_message,
            "Bugün kamera ile takip edilen ders bulunmamaktadır. Kamera takibi olmayan 2 ders planlanmıştır.");
  ASSERT_EQ(exempt.sessions.size(), 2u);
  EXPECT_TRUE(exempt.sessions[0].exempt);
  EXPECT_EQ(exempt.sessions[0].display_label, "Kamera takibi yok");
  EXPECT_EQ(exempt.sessions[0].kind_name, "Evde Eğitim");
  EXPECT_EQ(util::rfc3339(exempt.sessions[0].plan_end_at), day("10:40:00"));
}

class ServiceDay : public SnapshotDay {
 protected:
  void SetUp() override {
    SnapshotDay::SetUp();
    exec("INSERT INTO services (id, name, color, sort_order) VALUES (1, 'Mavi', 'blue', 1), (2, 'Kırmızı', NULL, 0)");
    exec("UPDATE plan_students SET service_id = 1, service_note = 'kapı' WHERE plan_id = ?1 AND student_zuv_uuid = 's1'",
         p1);
    exec("UPDATE plan_students SET service_id = 2, return_service_mode = 'other', return_service_id = 1, "
         "return_note = 'ev' WHERE plan_id = ?1",
         p2);
    exec("INSERT INTO individuals (uuid, full_name, individual_type) VALUES ('local:7', 'L** K**', 1)");
    exec("INSERT INTO plan_students (plan_id, student_zuv_uuid, service_id, return_service_mode) "
         "VALUES (?1, 'local:7', 2, 'none')",
         p2);
  }
};

TEST_F(ServiceDay, TripsFromTheDaysPlans) {
  auto r = build_service_tracking_snapshot(
      pool(), screen(ScreenKind::service_tracking, R"({"keep_past":true})"), at(day("14:30:00")));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(util::rfc3339(r->now), day("14:30:00"));
  EXPECT_EQ(r->lists, "both");
  EXPECT_EQ(wire::write(r->pickups),
            golden(R"([{"uuid":"s1","display_name":"A** V**","service_id":1,"service_name":"Mavi",)"
                   R"("service_color":"blue","note":"kapı","at":"@09:00:00","status":"arrived","since":"@09:00:10",)"
                   R"("camera":true,"past":true,"day":"today"},)"
                   R"({"uuid":"local:7","display_name":"L** K**","service_id":2,"service_name":"Kırmızı",)"
                   R"("service_color":null,"note":null,"at":"@14:00:00","status":"no_camera","since":null,)"
                   R"("camera":false,"past":true,"day":"today"}])"));
  EXPECT_EQ(wire::write(r->dropoffs),
            golden(R"([{"uuid":"s1","display_name":"A** V**","service_id":1,"service_name":"Mavi",)"
                   R"("service_color":"blue","note":"ev","at":"@14:40:00","status":"left","since":"@09:30:00",)"
                   R"("camera":true,"past":true,"day":"today"}])"));
  EXPECT_EQ(wire::write(r->services), R"([{"id":2,"name":"Kırmızı","color":null},{"id":1,"name":"Mavi","color":"blue"}])");
  EXPECT_EQ(r->tomorrow, std::nullopt);

  auto chosen = build_service_tracking_snapshot(
      pool(), screen(ScreenKind::service_tracking, R"({"service_ids":[2, 2.5, "1"],"lists":"Both"})"),
      at(day("07:00:00")));
  ASSERT_TRUE(chosen);
  EXPECT_EQ(wire::write(chosen->next_pickup_at), "\"" + day("13:00:00") + "\"");  // only service 2's pick-up remains
  EXPECT_EQ(chosen->next_dropoff_at, std::nullopt);
  EXPECT_EQ(wire::write(chosen->services), R"([{"id":2,"name":"Kırmızı","color":null}])");
}

TEST_F(ServiceDay, TomorrowsMorningListFromFourInTheAfternoon) {
  lesson("2026-03-06T08:30:00+03:00", "2026-03-06T09:10:00+03:00", "e1", {"s2"});
  exec("UPDATE plan_students SET service_id = 1 WHERE student_zuv_uuid = 's2' AND plan_id > ?1", p3);
  auto config = R"({"show_tomorrow":true,"tomorrow_from":"25:99"})";
  auto before = build_service_tracking_snapshot(pool(), screen(ScreenKind::service_tracking, config), at(day("15:59:00")));
  ASSERT_TRUE(before);
  EXPECT_EQ(before->tomorrow, std::nullopt);
  auto after = build_service_tracking_snapshot(pool(), screen(ScreenKind::service_tracking, config), at(day("16:00:00")));
  ASSERT_TRUE(after);
  EXPECT_EQ(after->tomorrow, std::chrono::year{2026} / 3 / 6);
  ASSERT_FALSE(after->pickups.empty());
  EXPECT_EQ(after->pickups.back().day, "tomorrow");
  EXPECT_EQ(after->pickups.back().uuid, "s2");
}

// Stored settings nobody validated: text that is not JSON, and minutes far beyond a day.
TEST_F(ServiceDay, UnreadableOrHugeSettingsStillBuild) {
  for (auto kind : {ScreenKind::live_feed, ScreenKind::pending, ScreenKind::service_tracking}) {
    auto r = build_screen_snapshot_at(pool(), screen(kind, "{oops"), eleven);
    ASSERT_TRUE(r) << r.error();
    auto text = serialize_screen_snapshot(*r);
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->ends_with(R"("config":{}})")) << *text;
  }
  const std::string huge = "1000000000000000";
  auto pending = build_pending_snapshot(
      pool(), screen(ScreenKind::pending, R"({"exit_extra_min":)" + huge + "}"), eleven);
  ASSERT_TRUE(pending) << pending.error().to_string();
  for (auto& row : pending->rows) {
    if (row.direction == "exit") {
      EXPECT_EQ(row.status, "upcoming");
    }
  }
  auto service = build_service_tracking_snapshot(
      pool(),
      screen(ScreenKind::service_tracking, R"({"pickup_lead_min":)" + huge + R"(,"dropoff_lead_min":)" + huge +
                                               R"(,"done_keep_min":)" + huge + R"(,"missing_keep_min":)" + huge + "}"),
      eleven);
  ASSERT_TRUE(service) << service.error().to_string();
  auto session = build_educator_session_snapshot(
      pool(), screen(ScreenKind::educator_session_tracking, R"({"educator_uuid":"e1","exit_extra_min":)" + huge + "}"),
      eleven);
  ASSERT_TRUE(session);
  EXPECT_EQ(util::rfc3339(session->sessions.at(0).effective_end_at), day("09:50:00"));  // held at ten minutes
}

TEST_F(SnapshotDay, DispatchPicksTheBuilderOfTheKind) {
  auto record = screen(ScreenKind::service_tracking);
  auto r = build_screen_snapshot_at(pool(), record, eleven);
  ASSERT_TRUE(r);
  EXPECT_TRUE(std::holds_alternative<ServiceTrackingSnapshot>(*r));
  record.kind = ScreenKind::live_feed;
  r = build_screen_snapshot_at(pool(), record, eleven);
  ASSERT_TRUE(r);
  ASSERT_TRUE(std::holds_alternative<LiveFeedSnapshot>(*r));
  auto text = serialize_screen_snapshot(*r);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, wire::write(std::get<LiveFeedSnapshot>(*r)));
  EXPECT_TRUE(text->starts_with(R"({"recent":[)"));
  for (std::size_t k = 0; k < 6; ++k) {
    record.kind = static_cast<ScreenKind>(k);
    auto any = build_screen_snapshot_at(pool(), record, eleven);
    ASSERT_TRUE(any) << k << ": " << any.error();
    EXPECT_EQ(any->index(), k);
  }
}

TEST_F(SnapshotDay, ADatabaseFailureIsTheOnlyFailure) {
  exec("DROP TABLE activities");
  for (std::size_t k = 0; k < 6; ++k) {
    auto record = screen(static_cast<ScreenKind>(k), R"({"educator_uuid":"e1"})");
    auto r = build_screen_snapshot_at(pool(), record, eleven);
    ASSERT_FALSE(r) << k;
    EXPECT_NE(r.error().find("activities"), std::string::npos) << k << ": " << r.error();
  }
}

// People whose uuids hold a quote, a percent sign and "--" are shown like anyone else: every value
// reaches the database bound, never as SQL text.
class SnapshotPeople : public test::SnapshotDb {};

TEST_F(SnapshotPeople, AwkwardUuidsAppearInEveryPayload) {
  const std::string educator = "e'1%--x";
  const std::string student = "s\"2'%_--;y";
  named(educator, "Tırnak Hoca", std::nullopt, 2);
  named(student, "Yüzde Öğrenci", std::nullopt, 1);
  exec("INSERT INTO services (id, name) VALUES (5, 'Beyaz')");
  const auto plan = lesson(day("09:00:00"), day("09:40:00"), educator, {student});
  lesson(day("13:00:00"), day("13:40:00"), educator, {student});
  exec("UPDATE plan_students SET service_id = 5 WHERE plan_id = ?1", plan);
  reading("r1", educator, "entry", day("08:50:00"));
  reading("r2", student, "entry", day("08:58:00"));
  reading("r3", student, "exit", day("09:45:00"));
  const std::string config = R"({"educator_uuid":)" + nlohmann::json(educator).dump() + R"(,"keep_past":true})";
  for (std::size_t k = 0; k < 6; ++k) {
    auto r = build_screen_snapshot_at(pool(), screen(static_cast<ScreenKind>(k), config), at(day("09:20:00")));
    ASSERT_TRUE(r) << k << ": " << r.error();
    const std::string text = *serialize_screen_snapshot(*r);
    EXPECT_NE(text.find("Yüzde Öğrenci"), std::string::npos) << k << ": " << text;
    if (k != static_cast<std::size_t>(ScreenKind::service_tracking)) {
      EXPECT_NE(text.find("Tırnak Hoca"), std::string::npos) << k << ": " << text;
    }
  }
  auto session = build_educator_session_snapshot(
      pool(), screen(ScreenKind::educator_session_tracking, config), at(day("09:20:00")));
  ASSERT_TRUE(session);
  EXPECT_EQ(session->relevant_uuids, (std::vector<std::string>{educator, student}));
  EXPECT_EQ(session->action_message.lines.at(0), "Yüzde Öğrenci ile sonraki ders 13:00'te yapılacaktır (ara: 3 sa 20 dk).");
}

}  // namespace
}  // namespace quorel::screens
