// The source check of one day: pairing outcomes, the first-entry name rule, and the row order.
#include "plan_check/source.hpp"

#include "wire/json.hpp"

#include <gtest/gtest.h>

namespace quorel::test {
namespace {

using plan_check::check_source_day;
using plan_check::SourceIssueKind;
using plan_import::ImportLesson;
using plan_import::ImportPerson;
using plan_import::PersonKey;

ImportPerson provider_person(std::string kind, std::string id, std::string name, std::optional<std::string> uuid) {
  ImportPerson p;
  p.key = {std::move(kind), std::move(id)};
  p.full_name = std::move(name);
  p.resolved_uuid = std::move(uuid);
  return p;
}

ImportLesson lesson(std::string id, std::string start, std::string end, std::string educator,
                    std::vector<std::string> students) {
  ImportLesson l;
  l.external_id = std::move(id);
  l.date = std::chrono::year{2025} / 3 / 10;
  l.start = std::move(start);
  l.end = std::move(end);
  l.educator = {"educator", std::move(educator)};
  for (auto& s : students) l.students.push_back({"student", std::move(s)});
  return l;
}

db::LinkedPlanRow local_plan(std::int64_t id, std::string start, std::string end, std::string educator,
                             std::vector<std::string> students, std::optional<std::string> link = std::nullopt) {
  auto stamp = [](const std::string& hhmm) { return hhmm.size() == 5 ? "2025-03-10T" + hhmm + ":00+03:00" : hhmm; };
  return {id, stamp(start), stamp(end), std::nullopt, std::nullopt, std::move(educator), std::move(students),
          std::move(link)};
}

// kind|source_start|quorel_start|external_id|zuv_plan_id, one line a row.
std::vector<std::string> outline(const plan_check::SourceCheckDay& day) {
  std::vector<std::string> out;
  for (const auto& r : day.rows) {
    out.push_back(std::string(wire_text(r.kind)) + "|" + r.source_start.value_or("-") + "|" +
                  r.quorel_start.value_or("-") + "|" + r.external_id.value_or("-") + "|" +
                  (r.zuv_plan_id ? std::to_string(*r.zuv_plan_id) : "-"));
  }
  return out;
}

TEST(PlanCheckSource, NothingOnEitherSideGivesNoRows) {
  auto day = check_source_day({}, {}, {});
  EXPECT_EQ(wire::write(day), R"({"source_lessons":0,"quorel_plans":0,"matched":0,"rows":[]})");
}

TEST(PlanCheckSource, EachDisagreementIsOneRowOfItsKind) {
  const std::vector<ImportPerson> people{
      provider_person("educator", "e1", "Ayşe Öğretmen", "edu"),
      provider_person("student", "s1", "Ali Veli", "ali"),
      // The first entry of a key is the one that counts, even without a local person.
      provider_person("student", "s2", "Can Su", std::nullopt),
      provider_person("student", "s2", "Can Su", "can"),
      provider_person("student", "s3", " \u00a0 ", std::nullopt),  // a blank name shows the id
      provider_person("student", "s4", "Veli Ak", "veli"),
  };
  const std::vector<ImportLesson> lessons{
      lesson("L1", "09:00", "09:40", "e1", {"s1"}),   // paired with plan 1
      lesson("L1", "13:00", "13:40", "e1", {"s4"}),   // the same id as a paired lesson
      lesson("L2", "10:00", "10:40", "e1", {"s4"}),   // its linked plan has other people
      lesson("L3", "11:00", "11:40", "e1", {"s4"}),   // its linked plan is at another time
      lesson("L4", "12:00", "12:40", "e1", {"s2"}),   // a person without local person; linked plan 4
      lesson("L5", "08:00", "08:40", "e9", {"s3"}),   // an educator the fetch does not list
      lesson("L6", "14:00", "14:40", "e1", {"s1"}),   // no plan at all
  };
  std::vector<db::LinkedPlanRow> plans{
      local_plan(1, "09:00", "09:40", "edu", {"ali"}),
      local_plan(5, "09:00", "09:40", "edu", {"veli"}, "L1"),  // linked to the lesson plan 1 took
      local_plan(6, "09:00", "09:40", "edu", {}),
      local_plan(2, "10:00", "10:40", "edu", {"ali"}, "L2"),
      local_plan(3, "11:10", "11:50", "edu", {"ali"}, "L3"),
      local_plan(4, "12:00", "12:40", "edu", {"ali"}, "L4"),
      local_plan(7, "kısa", "kısa", "edu", {}),  // too short for a clock cut: shown whole
  };
  auto day = check_source_day(plans, lessons, people);
  EXPECT_EQ(std::tuple(day.source_lessons, day.quorel_plans, day.matched), std::tuple(7U, 7U, 2U));
  EXPECT_EQ(outline(day), (std::vector<std::string>{
                              "unresolved|08:00|-|L5|-",
                              "orphan|-|09:00|L1|5",
                              "manual_only|-|09:00|-|6",
                              "participants|10:00|10:00|L2|2",
                              "moved|11:00|11:10|L3|3",
                              "unresolved|12:00|12:00|L4|4",
                              "missing|14:00|-|L6|-",
                              "manual_only|-|kısa|-|7",
                          }));

  const auto& unknown_educator = day.rows[0];
  EXPECT_EQ(unknown_educator.educator_name, "e9");
  EXPECT_EQ(unknown_educator.educator_uuid, std::nullopt);
  EXPECT_EQ(unknown_educator.student_names, std::vector<std::string>{"s3"});
  EXPECT_EQ(unknown_educator.unresolved_people, (std::vector<std::string>{"e9", "s3"}));

  EXPECT_EQ(wire::write(day.rows[1]),
            R"({"kind":"orphan","source_start":null,"source_end":null,"quorel_start":"09:00","quorel_end":"09:40",)"
            R"("external_id":"L1","zuv_plan_id":5,"educator_uuid":"edu","student_uuids":["veli"],)"
            R"("educator_name":null,"student_names":[],"unresolved_people":[]})");
  // Moved: the plan's own people and times, the lesson's names.
  EXPECT_EQ(wire::write(day.rows[4]),
            R"({"kind":"moved","source_start":"11:00","source_end":"11:40","quorel_start":"11:10",)"
            R"("quorel_end":"11:50","external_id":"L3","zuv_plan_id":3,"educator_uuid":"edu",)"
            R"("student_uuids":["ali"],"educator_name":"Ayşe Öğretmen","student_names":["Veli Ak"],)"
            R"("unresolved_people":[]})");
  const auto& first_entry_rule = day.rows[5];
  EXPECT_EQ(first_entry_rule.educator_uuid, "edu");
  EXPECT_TRUE(first_entry_rule.student_uuids.empty());
  EXPECT_EQ(first_entry_rule.unresolved_people, std::vector<std::string>{"Can Su"});
  EXPECT_EQ(first_entry_rule.quorel_end, "12:40");
  const auto& missing = day.rows[6];
  EXPECT_EQ(missing.educator_uuid, "edu");
  EXPECT_EQ(missing.student_uuids, std::vector<std::string>{"ali"});
  EXPECT_EQ(missing.student_names, std::vector<std::string>{"Ali Veli"});
  EXPECT_EQ(missing.quorel_end, std::nullopt);
}

TEST(PlanCheckSource, RowsAtOneTimeFollowTheKindOrder) {
  const std::vector<ImportPerson> people{provider_person("educator", "e1", "E", "edu"),
                                         provider_person("student", "s1", "A", "ali"),
                                         provider_person("student", "s2", "B", std::nullopt)};
  // Made in the reverse of the kind order: the sort alone puts them right.
  const std::vector<ImportLesson> lessons{lesson("U", "09:00", "09:40", "e1", {"s2"}),
                                          lesson("P", "09:00", "09:40", "e1", {"s1"}),
                                          lesson("M", "09:00", "09:40", "e1", {"s1"}),
                                          lesson("X", "09:00", "09:40", "e1", {"s1"})};
  std::vector<db::LinkedPlanRow> plans{local_plan(1, "09:00", "09:40", "edu", {}, "P"),
                                       local_plan(2, "09:05", "09:45", "edu", {}, "M"),
                                       local_plan(3, "09:00", "09:40", "edu", {}),
                                       local_plan(4, "09:00", "09:40", "edu", {}, "gone")};
  auto day = check_source_day(plans, lessons, people);
  EXPECT_EQ(day.matched, 0U);
  std::vector<SourceIssueKind> kinds;
  for (const auto& r : day.rows) kinds.push_back(r.kind);
  EXPECT_EQ(kinds, (std::vector<SourceIssueKind>{SourceIssueKind::missing, SourceIssueKind::moved,
                                                 SourceIssueKind::participants, SourceIssueKind::orphan,
                                                 SourceIssueKind::unresolved, SourceIssueKind::manual_only}));
}

TEST(PlanCheckSource, ClockTextsAreCutOnlyAtCharacterBoundaries) {
  struct Case {
    std::string stored, shown;
  } cases[] = {
      {"2025-03-10T09:05:00+03:00", "09:05"},
      {"2025-03-10T09:05", "09:05"},         // exactly 16 bytes
      {"2025-03-10 09:05:00", "09:05"},
      {"2025-03-10T09:0", "2025-03-10T09:0"},  // 15 bytes
      {"", ""},
      {"2025-03-10ğ9:05:00+03:00", "2025-03-10ğ9:05:00+03:00"},  // byte 11 inside a character
      {"2025-03-10T09:0ğ", "2025-03-10T09:0ğ"},                  // byte 16 inside a character
  };
  for (const auto& c : cases) EXPECT_EQ(plan_check::source_clock_text(c.stored), c.shown) << c.stored;
}

}  // namespace
}  // namespace quorel::test
