// The plan rows of a day or a range: people resolved to names, lesson-kind fallbacks, services.
#include "db/queries/plans.hpp"
#include "fixture.hpp"
#include "util/calendar.hpp"
#include "wire/text.hpp"

#include <algorithm>
#include <random>

using namespace quorel;
using namespace std::chrono_literals;
using db::ReturnServiceMode;

namespace {

const std::string kDash = "\u2014";

class PlanRows : public test::QueryDb {
 protected:
  std::vector<db::PlanStudentRow> day(const std::string& date) { return test::value_or_fail(db::select_plans_for_day(pool(), *util::parse_date_checked(date))); }
  std::vector<db::PlanStudentRow> range(const std::string& a, const std::string& b) {
    return test::value_or_fail(db::select_plans_for_range(pool(), a, b));
  }
};

TEST_F(PlanRows, DayAndRangeTakeExactlyThePlansStartingOnTheirDates) {
  person("e", "Eğitmen", 2);
  auto late = plan("2025-03-14T23:59:59+03:00", "e");
  plan("2025-03-15T00:00:00+03:00", "e");
  plan("2025-03-13T23:59:59+03:00", "e");
  plan("2025-03-16T10:00:00+03:00", "e");
  plan("2025-03-17T00:00:00+03:00", "e");

  auto d = day("2025-03-14");
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].id, late);
  EXPECT_TRUE(d[0].students.empty());
  EXPECT_TRUE(day("2025-03-12").empty());

  EXPECT_EQ(range("2025-03-14", "2025-03-14"), d);
  EXPECT_EQ(range("2025-03-14", "2025-03-16").size(), 3u);
  EXPECT_TRUE(range("2025-03-16", "2025-03-14").empty());
}

TEST_F(PlanRows, NamesFollowPlainThenOverrideThenStoredNameAndEndInADash) {
  person("e", "MASKED E", 2);
  exec("UPDATE individuals SET full_name_plain = 'Plain E', full_name_masked_override = 'Override E' WHERE uuid = 'e'");
  person("s1", "MASKED S1");
  exec("UPDATE individuals SET full_name_masked_override = 'B override' WHERE uuid = 's1'");
  person("s2", "C stored");
  person("s3", "A stored");
  exec("UPDATE individuals SET full_name_plain = '' WHERE uuid = 's3'");  // empty text counts as a name
  auto p = plan("2025-03-14T09:00:00+03:00", "e");
  student(p, "s1");
  student(p, "s2");
  student(p, "s3");
  student(p, std::nullopt, "99999999999");  // nobody carries the number

  auto d = day("2025-03-14");
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].educator_display, "Plain E");
  EXPECT_EQ(d[0].educator_zuv_uuid, "e");
  std::vector<std::string> names;
  for (const auto& s : d[0].students) names.push_back(s.student_display);
  // Ordered by display name; the em dash sorts after the ASCII names.
  EXPECT_EQ(names, (std::vector<std::string>{"", "B override", "C stored", kDash}));
  EXPECT_EQ(d[0].students[3].student_zuv_uuid, std::nullopt);
}

TEST_F(PlanRows, IdentityNumberMatchesOnlyOneUnmergedPerson) {
  person("a", "Ahmet", 2, "111");
  person("b", "Mehmet", 2, "111");
  auto p = plan("2025-03-14T09:00:00+03:00", std::nullopt, 1, "111");

  auto d = day("2025-03-14");
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].educator_zuv_uuid, std::nullopt);
  EXPECT_EQ(d[0].educator_display, kDash);

  // Once b is merged into a, a is the only unmerged carrier of the number.
  exec("UPDATE individuals SET merged_into_uuid = 'a' WHERE uuid = 'b'");
  d = day("2025-03-14");
  EXPECT_EQ(d[0].educator_zuv_uuid, "a");
  EXPECT_EQ(d[0].educator_display, "Ahmet");

  // A deleted person still takes part; a stored uuid wins over the number.
  exec("UPDATE individuals SET deleted_at = '2025-01-01' WHERE uuid = 'a'");
  person("s", "Öğrenci", 1, "111x");
  student(p, std::nullopt, "111x");
  d = day("2025-03-14");
  EXPECT_EQ(d[0].educator_display, "Ahmet");
  ASSERT_EQ(d[0].students.size(), 1u);
  EXPECT_EQ(d[0].students[0].student_zuv_uuid, "s");
  EXPECT_EQ(d[0].students[0].student_display, "Öğrenci");
}

TEST_F(PlanRows, MissingLessonKindReadsAsBkdsDefaults) {
  person("e", "E", 2);
  exec("INSERT INTO lesson_kinds (id, name, camera_check, flexible, color, color_on_time, active) "
       "VALUES (9, 'Geçici', 0, 1, 'sky', '#000000', 0)");
  auto with_kind = plan("2025-03-14T09:00:00+03:00", "e", 9);
  auto deleted = plan("2025-03-14T10:00:00+03:00", "e", 77);

  auto d = day("2025-03-14");
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].id, with_kind);
  EXPECT_EQ(d[0].lesson_kind, (db::LessonKindRef{9, "Geçici", false, true, "sky", "#000000", std::nullopt, std::nullopt, false}));
  EXPECT_EQ(d[1].id, deleted);
  EXPECT_EQ(d[1].lesson_kind, (db::LessonKindRef{77, "BKDS", true, false, std::nullopt, std::nullopt, std::nullopt, std::nullopt, true}));
}

TEST_F(PlanRows, StudentsStayWithTheirPlanWhenRowsInterleave) {
  // Two plans with the same start and educator name: their rows sort by student name across plans.
  person("e1", "Aynı", 2);
  person("e2", "Aynı", 2);
  person("sa", "A");
  person("sb", "B");
  person("sc", "C");
  person("sd", "D");
  auto p1 = plan("2025-03-14T09:00:00+03:00", "e1");
  auto p2 = plan("2025-03-14T09:00:00+03:00", "e2");
  student(p1, "sa");
  student(p2, "sb");
  student(p1, "sc");
  student(p2, "sd");

  auto d = day("2025-03-14");
  ASSERT_EQ(d.size(), 2u);
  for (const auto& p : d) {
    std::vector<std::string> uuids;
    for (const auto& s : p.students) uuids.push_back(*s.student_zuv_uuid);
    EXPECT_EQ(uuids, p.id == p1 ? (std::vector<std::string>{"sa", "sc"}) : (std::vector<std::string>{"sb", "sd"}));
  }
}

// The plans and their students in the order of a statement that sorts every row by start,
// educator's name and student's name, on a day full of ties: equal starts, equal names, people
// found by identity number, plans without an educator or students, names beyond ASCII.
TEST_F(PlanRows, OrderIsThatOfSortingTheRowsByStartEducatorAndStudentName) {
  std::mt19937 rng(11);
  const std::vector<std::string> educator_names{"Aynı", "Aynı", "Başka", "Çetin", "Zafer", "Ahmet"};
  for (std::size_t i = 0; i < educator_names.size(); ++i)
    person("e" + std::to_string(i), educator_names[i], 2, "9" + std::to_string(i));
  const std::vector<std::string> student_names{"A", "A", "B", "Öykü", "Ömer", "Zeynep", "a", "İpek", "Ayşe", "B"};
  for (std::size_t i = 0; i < student_names.size(); ++i)
    person("s" + std::to_string(i), student_names[i], 1, "8" + std::to_string(i));
  const std::vector<std::string> starts{"2025-03-14T09:00:00+03:00", "2025-03-14T10:00:00+03:00",
                                        "2025-03-14T08:00:00+03:00", "2025-03-15T09:00:00+03:00"};
  std::uniform_int_distribution<int> start(0, static_cast<int>(starts.size()) - 1), educator(-2, 5), students(0, 4),
      who(-2, static_cast<int>(student_names.size()) - 1);
  for (int i = 0; i < 80; ++i) {
    // -2: nobody (a dash); -1: found by identity number.
    const int e = educator(rng);
    const auto id = e == -2   ? plan(starts[start(rng)], std::nullopt)
                    : e == -1 ? plan(starts[start(rng)], std::nullopt, 1, "9" + std::to_string(i % 6))
                              : plan(starts[start(rng)], "e" + std::to_string(e));
    for (int k = students(rng); k > 0; --k) {
      const int s = who(rng);
      if (s == -2) student(id, std::nullopt, "00000");
      else if (s == -1) student(id, std::nullopt, "8" + std::to_string(i % 10));
      else student(id, "s" + std::to_string(s));
    }
  }
  // Each plan as its id and its students' uuids and names, in order.
  using Shown = std::vector<std::pair<std::int64_t, std::vector<std::pair<std::string, std::string>>>>;
  auto shown = [](const std::vector<db::PlanStudentRow>& plans) {
    Shown out;
    for (const auto& p : plans) {
      auto& [id, students] = out.emplace_back(p.id, std::vector<std::pair<std::string, std::string>>{});
      for (const auto& s : p.students) students.emplace_back(s.student_zuv_uuid.value_or("-"), s.student_display);
    }
    return out;
  };
  auto sorted_by_statement = [&](const std::string& first, const std::string& last) {
    Shown out;
    auto c = conn();
    auto r = c->for_each(
        "SELECT p.id, ps.id, COALESCE(ps.student_zuv_uuid, st.uuid, '-'), "
        "COALESCE(sd.full_name_plain, sd.full_name_masked_override, sd.full_name, st.full_name_plain, "
        "st.full_name_masked_override, st.full_name, '\u2014') AS sname, "
        "COALESCE(ed.full_name_plain, ed.full_name_masked_override, ed.full_name, et.full_name_plain, "
        "et.full_name_masked_override, et.full_name, '\u2014') AS ename "
        "FROM plans p LEFT JOIN individuals ed ON ed.uuid = p.educator_zuv_uuid "
        "LEFT JOIN individuals et ON p.educator_zuv_uuid IS NULL AND et.identity_number_plain = "
        "p.educator_identity_number AND et.merged_into_uuid IS NULL "
        "LEFT JOIN plan_students ps ON ps.plan_id = p.id LEFT JOIN individuals sd ON sd.uuid = ps.student_zuv_uuid "
        "LEFT JOIN individuals st ON ps.student_zuv_uuid IS NULL AND st.identity_number_plain = "
        "ps.student_identity_number AND st.merged_into_uuid IS NULL "
        "WHERE p.start_at >= ?1 AND p.start_at < (?2 || '~') ORDER BY p.start_at, ename, sname",
        [&](const db::Statement& row) {
          // A plan where its first row is, its students in the order of their rows.
          const auto id = row.get<std::int64_t>(0);
          auto at = std::find_if(out.begin(), out.end(), [&](const auto& p) { return p.first == id; });
          if (at == out.end()) at = out.emplace(out.end(), id, std::vector<std::pair<std::string, std::string>>{});
          if (!row.is_null(1)) at->second.emplace_back(row.get<std::string>(2), row.get<std::string>(3));
        },
        first, last);
    EXPECT_TRUE(r) << r.error();
    return out;
  };
  const auto one_day = sorted_by_statement("2025-03-14", "2025-03-14");
  ASSERT_GT(one_day.size(), 40u);
  EXPECT_EQ(shown(day("2025-03-14")), one_day);
  EXPECT_EQ(shown(range("2025-03-14", "2025-03-15")), sorted_by_statement("2025-03-14", "2025-03-15"));
  {
    auto c = conn();
    EXPECT_EQ(
        shown(test::value_or_fail(db::select_plans_for_day(*c, 2025y / 3 / 14, db::StoredComputation::bytes_only))),
        one_day);
  }
}

// A name that is not valid UTF-8 is shown with its bad bytes replaced, but the plans keep the
// order of the stored bytes: "\xC3x" sorts before "\xD0\x90" (А) as stored, after it as shown.
TEST_F(PlanRows, UndecodableNamesKeepTheOrderOfTheirStoredBytes) {
  const std::string shown_bad = "\uFFFDx", cyrillic = "\xD0\x90";
  person("e1", cyrillic, 2);
  person("e2", "E", 2);
  exec("INSERT INTO individuals (uuid, full_name, individual_type) VALUES ('e3', CAST(X'C378' AS TEXT), 2)");
  person("s1", cyrillic);
  exec("INSERT INTO individuals (uuid, full_name, individual_type) VALUES ('s2', CAST(X'C378' AS TEXT), 1)");
  const auto p1 = plan("2025-03-14T09:00:00+03:00", "e1");
  const auto p3 = plan("2025-03-14T09:00:00+03:00", "e3");
  const auto p2 = plan("2025-03-14T09:00:00+03:00", "e2");
  student(p2, "s1");
  student(p2, "s2");

  auto d = day("2025-03-14");
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ((std::vector<std::int64_t>{d[0].id, d[1].id, d[2].id}), (std::vector<std::int64_t>{p2, p3, p1}));
  EXPECT_EQ(d[1].educator_display, shown_bad);
  ASSERT_EQ(d[0].students.size(), 2u);
  EXPECT_EQ(d[0].students[0].student_display, shown_bad);
  EXPECT_EQ(d[0].students[1].student_display, cyrillic);
}

TEST_F(PlanRows, PickupAndReturnServices) {
  person("e", "E", 2);
  for (auto s : {"s1", "s2", "s3", "s4", "s5"}) person(s, s);
  exec("INSERT INTO services (id, name, color, active) VALUES (1, 'Hat 1', 'sky', 0), (2, 'Hat 2', NULL, 1)");
  auto p = plan("2025-03-14T09:00:00+03:00", "e");
  auto add = [&](const char* uuid, std::optional<int> svc, std::optional<std::string> note, std::string mode,
                 std::optional<int> ret, std::optional<std::string> ret_note) {
    exec("INSERT INTO plan_students (plan_id, student_zuv_uuid, service_id, service_note, return_service_mode, "
         "return_service_id, return_note) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
         p, std::string(uuid), svc, note, mode, ret, ret_note);
  };
  add("s1", 1, "kapıda", "other", 2, "akşam");
  add("s2", 9, "not kalır", "same", 2, std::nullopt);  // deleted service; same without note: no return
  add("s3", std::nullopt, std::nullopt, "none", std::nullopt, std::nullopt);
  add("s4", 2, std::nullopt, "garbage", std::nullopt, "n");
  add("s5", 2, std::nullopt, "other", 9, std::nullopt);  // return service deleted

  auto d = day("2025-03-14");
  ASSERT_EQ(d.size(), 1u);
  const auto& st = d[0].students;
  ASSERT_EQ(st.size(), 5u);
  EXPECT_EQ(st[0].pickup_service, (db::StudentServiceRef{1, "Hat 1", "sky", false}));
  EXPECT_EQ(st[0].student_service_note, "kapıda");
  EXPECT_EQ(st[0].student_return,
            (db::StudentReturnRef{ReturnServiceMode::other, "akşam", db::StudentServiceRef{2, "Hat 2", std::nullopt, true}}));
  EXPECT_EQ(st[1].pickup_service, std::nullopt);
  EXPECT_EQ(st[1].student_service_note, "not kalır");
  EXPECT_EQ(st[1].student_return, std::nullopt);
  EXPECT_EQ(st[2].student_return, (db::StudentReturnRef{ReturnServiceMode::none, std::nullopt, std::nullopt}));
  EXPECT_EQ(st[3].student_return, (db::StudentReturnRef{ReturnServiceMode::same, "n", std::nullopt}));
  EXPECT_EQ(st[4].student_return, (db::StudentReturnRef{ReturnServiceMode::other, std::nullopt, std::nullopt}));
}

TEST_F(PlanRows, ServiceWithNullActiveCountsAsActive) {
  person("e", "E", 2);
  person("s", "S");
  // A hand-edited row: the schema forbids NULL here, so rebuild the table without the constraint.
  auto c = conn();
  ASSERT_TRUE(c->execute_batch("DROP TABLE services; CREATE TABLE services (id INTEGER PRIMARY KEY, name TEXT, color TEXT, note TEXT, active INTEGER, sort_order INTEGER);"
                               "INSERT INTO services (id, name, active) VALUES (3, 'Hat 3', NULL);"));
  auto p = plan("2025-03-14T09:00:00+03:00", "e");
  exec("INSERT INTO plan_students (plan_id, student_zuv_uuid, service_id) VALUES (?1, 's', 3)", p);
  auto d = day("2025-03-14");
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].students[0].pickup_service, (db::StudentServiceRef{3, "Hat 3", std::nullopt, true}));
}

TEST_F(PlanRows, DamagedRowIsAnErrorNotAPartialList) {
  person("e", "E", 2);
  plan("2025-03-14T08:00:00+03:00", "e");
  auto bad = plan("2025-03-14T09:00:00+03:00", "e");
  // A text where the plan's shift reference must be an integer.
  exec("UPDATE plans SET shifted_by_plan_id = 'x' WHERE id = ?1", bad);
  auto d = db::select_plans_for_day(pool(), 2025y / 3 / 14);
  ASSERT_FALSE(d);
  EXPECT_NE(d.error().find("shifted_by_plan_id"), std::string::npos) << d.error();

  exec("UPDATE plans SET shifted_by_plan_id = NULL, lesson_kind_id = 1 WHERE id = ?1", bad);
  exec("UPDATE lesson_kinds SET camera_check = 'yes' WHERE id = 1");
  d = db::select_plans_for_day(pool(), 2025y / 3 / 14);
  ASSERT_FALSE(d);
  EXPECT_NE(d.error().find("lesson_kind_camera"), std::string::npos) << d.error();
}

// A day's times are read in one pass that keeps the day from one plan to the next: each plan
// keeps its stored text byte for byte, with the instant that text reads as, whatever form the
// plan before it had.
TEST_F(PlanRows, TimesKeepTheirStoredTextsAndReadEachAsItsOwn) {
  person("e", "E", 2);
  const std::vector<std::pair<std::string, std::string>> stored{
      {"2025-03-14T08:00:00+03:00", "2025-03-14T08:40:00+03:00"},
      {"2025-03-14 09:00:00.5+03:00", "2025-03-14t09:40:00Z"},
      {"2025-03-14T10:00:00+03:00", "2025-03-14T10:40:00+02:00"},
      {"2025-03-14 9:00", "2025-03-14T11:40:60+03:00"},
      {"2025-03-14T12:00:00+03:00", ""},
  };
  for (const auto& [start, end] : stored) {
    const auto id = plan(start, "e");
    exec("UPDATE plans SET end_at = ?1 WHERE id = ?2", end, id);
  }
  auto d = day("2025-03-14");
  std::vector<std::pair<std::string, std::string>> read;
  for (const auto& p : d) {
    read.emplace_back(p.start_at.text(), p.end_at.text());
    EXPECT_EQ(p.start_at.value(), util::parse_rfc3339(p.start_at.text())) << p.start_at;
    EXPECT_EQ(p.end_at.value(), util::parse_rfc3339(p.end_at.text())) << p.end_at;
  }
  // By the starts' instants, whatever their forms; a start that does not read goes last.
  EXPECT_EQ(read, (std::vector<std::pair<std::string, std::string>>{stored[0], stored[1], stored[2], stored[4], stored[3]}));
  ASSERT_EQ(d.size(), 5u);
  // A blank for "T" and a short fraction read; an hour of one digit does not.
  EXPECT_EQ(d[1].start_at.value(), (util::OffsetInstant{std::chrono::sys_days(2025y / 3 / 14) + 6h + 500ms, 180min}));
  EXPECT_FALSE(d[4].start_at.value());
}

// A read for a caller that writes the plans' computation anew: everything else as the full read
// gives it, the stored computation only as bytes, and those only for a plan last computed with
// the caller's stamp or never; a damaged stored value it would overwrite does not stop it.
TEST_F(PlanRows, AReadForRecomputingKeepsOnlyTheBytesOfTheStoredComputation) {
  person("e", "E", 2);
  person("s", "S");
  exec("INSERT INTO services (id, name, color, active) VALUES (1, 'Hat 1', 'sky', 1)");
  auto first = plan("2025-03-14T09:00:00+03:00", "e");
  auto p = plan("2025-03-14T10:00:00+03:00", "e");
  exec("INSERT INTO plan_students (plan_id, student_zuv_uuid, service_id, return_service_mode, return_service_id) "
       "VALUES (?1, 's', 1, 'other', 1)",
       p);
  const std::string stamp = "2025-03-14T08:00:00+00:00";
  exec("UPDATE plans SET actual_start_at = '2025-03-14T10:05:00+03:00', actual_end_at = '2025-03-14T10:45:00+03:00', "
       "actual_computed_at = ?3, actual_source = 'computed', expected_start_at = '2025-03-14T10:05:00+03:00', "
       "shifted_by_plan_id = ?1, shifted_by_uuid = 's' WHERE id = ?2",
       first, p, stamp);
  auto expected = day("2025-03-14");
  ASSERT_EQ(expected.size(), 2u);
  ASSERT_EQ(expected[1].shifted_by_plan_id, first);
  for (auto& plan : expected) {
    plan.actual_start_at.reset();
    plan.actual_end_at.reset();
    plan.actual_computed_at.reset();
    plan.actual_source.reset();
    plan.expected_start_at.reset();
    plan.shifted_by_plan_id.reset();
    plan.shifted_by_uuid.reset();
  }
  // The values in the order of the columns kept, the way the writer makes them.
  auto bytes = [](std::initializer_list<std::optional<std::string_view>> texts, std::optional<std::int64_t> by_plan,
                  std::optional<std::string_view> by_uuid) {
    db::StoredBytes b;
    for (const auto& t : texts) b.add(t);
    b.add(by_plan);
    b.add(by_uuid);
    return b;
  };
  const auto never = bytes({std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
                           std::nullopt, std::nullopt);
  auto c = conn();
  auto read = [&](std::string_view with) {
    return test::value_or_fail(db::select_plans_for_day(*c, 2025y / 3 / 14, db::StoredComputation::bytes_only, with));
  };
  expected[0].stored_computation = never;
  expected[1].stored_computation =
      bytes({"2025-03-14T10:05:00+03:00", "2025-03-14T10:45:00+03:00", stamp, "computed", "2025-03-14T10:05:00+03:00",
             std::nullopt},
            first, "s");
  EXPECT_EQ(read(stamp), expected);
  // Computed at another time: nothing kept, its row changes with the write anyway.
  auto other_time = expected;
  other_time[1].stored_computation = db::StoredBytes{};
  EXPECT_EQ(read("2025-03-14T08:00:00.5+00:00"), other_time);

  // A text where a number belongs, a number stored as its text by the column's type.
  exec("UPDATE plans SET shifted_by_plan_id = 'x', actual_start_at = 7 WHERE id = ?1", p);
  EXPECT_FALSE(db::select_plans_for_day(*c, 2025y / 3 / 14));
  const auto damaged = read(stamp);
  ASSERT_EQ(damaged.size(), 2u);
  db::StoredBytes as_damaged;
  for (std::optional<std::string_view> t : {std::optional<std::string_view>("7"), {"2025-03-14T10:45:00+03:00"},
                                            {stamp}, {"computed"}, {"2025-03-14T10:05:00+03:00"}, {}, {"x"}, {"s"}})
    as_damaged.add(t);
  EXPECT_EQ(damaged[1].stored_computation, as_damaged);
  // The same bytes in another storage class are another value: a blob of the uuid's bytes.
  exec("UPDATE plans SET shifted_by_plan_id = ?1, actual_start_at = '2025-03-14T10:05:00+03:00' WHERE id = ?2", first,
       p);
  EXPECT_EQ(read(stamp), expected);
  exec("UPDATE plans SET shifted_by_uuid = CAST('s' AS BLOB) WHERE id = ?1", p);
  const auto blob = read(stamp);
  ASSERT_EQ(blob.size(), 2u);
  EXPECT_NE(blob[1].stored_computation, expected[1].stored_computation);
}

TEST_F(PlanRows, ReadsTheTransactionsOwnWrites) {
  person("e", "E", 2);
  auto c = conn();
  auto tx = test::value_or_fail(db::Transaction::deferred(*c));
  ASSERT_TRUE(c->execute("INSERT INTO plans (start_at, end_at, educator_zuv_uuid) VALUES ('2025-03-14T09:00:00+03:00', '', 'e')"));
  EXPECT_EQ(test::value_or_fail(db::select_plans_for_day(*c, 2025y / 3 / 14)).size(), 1u);
  EXPECT_TRUE(test::value_or_fail(db::select_plans_for_day(pool(), 2025y / 3 / 14)).empty());
}

TEST(ReturnServiceModeText, UnknownTextsReadAsSame) {
  EXPECT_EQ(db::parse_return_service_mode(std::nullopt), ReturnServiceMode::same);
  EXPECT_EQ(db::parse_return_service_mode("NONE"), ReturnServiceMode::same);
  EXPECT_EQ(db::parse_return_service_mode("none"), ReturnServiceMode::none);
  EXPECT_EQ(db::parse_return_service_mode("other"), ReturnServiceMode::other);
}

}  // namespace
