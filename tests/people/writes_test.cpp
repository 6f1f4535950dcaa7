// The single-person writes on a real database file: what each stores, what it refuses without a
// trace, its audit event, and its failed steps (triggers that abort, a second writer that holds
// the lock).
#include "fixture.hpp"
#include "people/writes.hpp"

#include <fmt/format.h>

#include <thread>

namespace quorel::test {
namespace {

using people::PersonWriteResult;
using people::ReturnServiceMode;
using people::StudentServicePick;

std::string code_of(const PersonWriteResult& r) { return r ? "ok" : r.error(); }

class PersonWrites : public PeopleDbTest {
 protected:
  void SetUp() override {
    PeopleDbTest::SetUp();
    person("z", "Z*y");                 // a live Zuv student
    person("l", "L*l", 1, "local");     // a live local student
    person("d", "D*d");                 // soft-deleted
    person("m", "M*m");                 // merged into z
    run("UPDATE individuals SET deleted_at = datetime('now') WHERE uuid = 'd'");
    run("UPDATE individuals SET merged_into_uuid = 'z', merged_at = datetime('now') WHERE uuid = 'm'");
    run("INSERT INTO services (id, name) VALUES (5, 'Sarı'), (6, 'Mavi')");
    run("INSERT INTO services (id, name, active) VALUES (7, 'Eski', 0)");
  }
  // A trigger that aborts the statement of `when` (e.g. "BEFORE UPDATE OF phone ON individual_contact").
  void abort_on(const std::string& when, const std::string& condition = "1") {
    run("CREATE TRIGGER fault " + when + " WHEN " + condition + " BEGIN SELECT RAISE(ABORT, 'fault injected'); END");
  }
  void set_updated_at_past() { run("UPDATE individuals SET updated_at = '2000-01-01 00:00:00'"); }
};

TEST_F(PersonWrites, ThePhoneIsStoredTrimmedReplacedAndRemoved) {
  auto set = people::set_individual_contact(*pool, "z", std::string(" \t0555 (12) 34\u00a0"));
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ(set->event, "person.set_contact_phone");
  EXPECT_EQ(set->data.dump(), R"({"present":true,"uuid":"z"})");
  EXPECT_EQ(phone_of("z"), "0555 (12) 34");
  run("UPDATE individual_contact SET updated_at = '2000-01-01 00:00:00'");
  ASSERT_TRUE(people::set_individual_contact(*pool, "z", std::string("0666")));
  EXPECT_EQ(phone_of("z"), "0666");
  EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM individual_contact WHERE updated_at > '2000-01-01 00:00:00'"), 1);

  auto removed = people::set_individual_contact(*pool, "z", std::string("  "));
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->data.dump(), R"({"present":false,"uuid":"z"})");
  EXPECT_EQ(phone_of("z"), "<none>");
  EXPECT_EQ(code_of(people::set_individual_contact(*pool, "z", std::nullopt)), "ok") << "nothing to remove is fine";
  EXPECT_EQ(code_of(people::set_individual_contact(*pool, "l", std::string("1"))), "ok") << "a local person too";
}

TEST_F(PersonWrites, RefusedPeopleLeaveTheContactsAsTheyWere) {
  run("INSERT INTO individual_contact (uuid, phone) VALUES ('d', 'old-d'), ('m', 'old-m')");
  LogCapture logs("error");
  EXPECT_EQ(code_of(people::set_individual_contact(*pool, "d", std::string("1"))), "person_deleted");
  EXPECT_EQ(code_of(people::set_individual_contact(*pool, "m", std::nullopt)), "person_merged");
  EXPECT_EQ(code_of(people::set_individual_contact(*pool, "nobody", std::string("1"))), "person_not_found");
  EXPECT_EQ(phone_of("d"), "old-d");
  EXPECT_EQ(phone_of("m"), "old-m");
  EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM individual_contact"), 2);
  EXPECT_TRUE(logs.lines().empty());
}

TEST_F(PersonWrites, TheServicePreferenceIsStoredNormalised) {
  const std::string long_note(300, 'n');
  struct Case {
    const char* name;
    StudentServicePick pick;
    const char* stored;  // service_id|service_note|mode|return_id|return_note
  } cases[] = {
      {"no service", {std::nullopt, long_note, ReturnServiceMode::other, std::nullopt, long_note},
       "<null>|<null>|same|<null>|<null>"},
      {"other as the pickup", {5, "  kapı ", ReturnServiceMode::other, 5, " ev "}, "5|kapı|same|<null>|ev"},
      {"none", {5, std::nullopt, ReturnServiceMode::none, 6, long_note}, "5|<null>|none|<null>|<null>"},
      {"same ignores a missing return service", {5, std::nullopt, ReturnServiceMode::same, 999, std::nullopt},
       "5|<null>|same|<null>|<null>"},
      {"other", {5, std::nullopt, ReturnServiceMode::other, 6, std::nullopt}, "5|<null>|other|6|<null>"},
      {"an inactive service", {7, std::nullopt, ReturnServiceMode::same, std::nullopt, std::nullopt},
       "7|<null>|same|<null>|<null>"},
  };
  for (const auto& c : cases) {
    auto r = people::set_individual_service(*pool, "z", c.pick);
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    std::string stored;
    for (auto col : {"service_id", "service_note", "return_service_mode", "return_service_id", "return_note"}) {
      if (!stored.empty()) stored += '|';
      stored += column("z", col);
    }
    EXPECT_EQ(stored, c.stored) << c.name;
  }
  auto audited = people::set_individual_service(*pool, "l", {5, " x ", ReturnServiceMode::other, 5, std::nullopt});
  ASSERT_TRUE(audited);
  EXPECT_EQ(audited->event, "person.set_service");
  EXPECT_EQ(audited->data.dump(),
            R"({"pick":{"note":" x ","return_note":null,"return_service_id":5,"return_service_mode":"other","service_id":5},"uuid":"l"})")
      << "the choice as requested";
}

TEST_F(PersonWrites, AServiceRefusalChangesNothing) {
  ASSERT_TRUE(people::set_individual_service(*pool, "z", {5, "eski", ReturnServiceMode::same, std::nullopt, std::nullopt}));
  set_updated_at_past();
  std::string two_hundred_one;
  for (int i = 0; i < 201; ++i) two_hundred_one += "ğ";
  struct Case {
    const char* uuid;
    StudentServicePick pick;
    const char* code;
  } cases[] = {
      {"z", {99, std::nullopt, ReturnServiceMode::same, std::nullopt, std::nullopt}, "service_not_found"},
      {"z", {5, std::nullopt, ReturnServiceMode::other, 98, std::nullopt}, "service_not_found"},
      {"nobody", {5, std::nullopt, ReturnServiceMode::other, std::nullopt, two_hundred_one}, "service_not_found"},
      {"z", {5, two_hundred_one, ReturnServiceMode::same, std::nullopt, std::nullopt}, "invalid_note"},
      {"nobody", {99, std::nullopt, ReturnServiceMode::same, std::nullopt, std::nullopt}, "person_not_found"},
      {"m", {5, std::nullopt, ReturnServiceMode::same, std::nullopt, std::nullopt}, "person_merged"},
      {"d", {5, std::nullopt, ReturnServiceMode::same, std::nullopt, std::nullopt}, "person_deleted"},
  };
  for (const auto& c : cases) EXPECT_EQ(code_of(people::set_individual_service(*pool, c.uuid, c.pick)), c.code) << c.uuid;
  EXPECT_EQ(column("z", "service_note"), "eski");
  EXPECT_EQ(column("z", "updated_at"), "2000-01-01 00:00:00");
}

TEST_F(PersonWrites, TheEducatorOrderNumbersTheListAndClearsTheRest) {
  for (auto u : {"e1", "e2", "e3", "ed", "em"}) person(u, u, 2);
  person("el", "el", 2, "local");
  run("UPDATE individuals SET sort_order = 9 WHERE individual_type = 2");
  run("UPDATE individuals SET deleted_at = datetime('now') WHERE uuid = 'ed'");
  run("UPDATE individuals SET merged_into_uuid = 'e1' WHERE uuid = 'em'");
  set_updated_at_past();
  auto r = people::set_educator_sort_order(*pool, {"el", "e2"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->event, "educator.set_sort_order");
  EXPECT_EQ(r->data.dump(), R"({"count":2})");
  for (auto [u, want] : {std::pair{"el", "1"}, {"e2", "2"}, {"e1", "<null>"}, {"e3", "<null>"}, {"ed", "9"}, {"em", "9"}})
    EXPECT_EQ(column(u, "sort_order"), want) << u;
  EXPECT_NE(column("el", "updated_at"), "2000-01-01 00:00:00");
  EXPECT_EQ(column("e1", "updated_at"), "2000-01-01 00:00:00") << "clearing does not touch updated_at";

  auto none = people::set_educator_sort_order(*pool, {});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->data.dump(), R"({"count":0})");
  EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM individuals WHERE sort_order IS NOT NULL"), 2) << "ed and em";
}

TEST_F(PersonWrites, TheEducatorOrderIsRefusedWholeAtTheFirstBadEntry) {
  for (auto u : {"e1", "e2", "ed"}) person(u, u, 2);
  person("nt", "nt", 2);
  run("UPDATE individuals SET individual_type = NULL WHERE uuid = 'nt'");
  run("UPDATE individuals SET deleted_at = datetime('now') WHERE uuid = 'ed'");
  run("UPDATE individuals SET sort_order = 7 WHERE uuid IN ('e1', 'e2')");
  struct Case {
    std::vector<std::string> list;
    const char* code;
  } cases[] = {
      {{"e1", "e2", "e1"}, "educator_role_invalid"},
      {{"e1", "z"}, "educator_role_invalid"},
      {{"e1", "nt"}, "educator_role_invalid"},
      {{"E1"}, "person_not_found"},
      {{"e2", "ed", "z"}, "person_deleted"},
      {{"m"}, "person_merged"},
  };
  for (const auto& c : cases) EXPECT_EQ(code_of(people::set_educator_sort_order(*pool, c.list)), c.code) << c.code;
  EXPECT_EQ(column("e1", "sort_order"), "7");
  EXPECT_EQ(column("e2", "sort_order"), "7");
}

TEST_F(PersonWrites, AFailedPositionUndoesThePositionsBeforeIt) {
  for (auto u : {"e1", "e2"}) person(u, u, 2);
  run("UPDATE individuals SET sort_order = 7 WHERE uuid IN ('e1', 'e2')");
  abort_on("BEFORE UPDATE OF sort_order ON individuals", "NEW.uuid = 'e2' AND NEW.sort_order IS NOT NULL");
  LogCapture logs("error");
  EXPECT_EQ(code_of(people::set_educator_sort_order(*pool, {"e1", "e2"})), "internal_error");
  EXPECT_EQ(logs.count("eğitimci sırası yazılamadı"), 1u);
  EXPECT_EQ(logs.count("uuid=e2"), 1u);
  EXPECT_EQ(column("e1", "sort_order"), "7");
  EXPECT_EQ(column("e2", "sort_order"), "7");
}

TEST_F(PersonWrites, PlanningSettingsAreStoredForZuvAndLocalPeople) {
  run("INSERT INTO lesson_kinds (id, name, active) VALUES (40, 'Eski tür', 0)");
  set_updated_at_past();
  auto shown = people::set_individual_show_in_planning(*pool, "l", false);
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_EQ(shown->event, "person.set_show_in_planning");
  EXPECT_EQ(shown->data.dump(), R"({"uuid":"l","value":false})");
  EXPECT_EQ(column("l", "show_in_planning"), "0");
  EXPECT_NE(column("l", "updated_at"), "2000-01-01 00:00:00");

  for (int mask : {0, 127}) {
    auto r = people::set_individual_visible_weekdays(*pool, "z", mask);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(column("z", "visible_weekdays"), std::to_string(mask));
    EXPECT_EQ(r->data.dump(), fmt::format(R"({{"mask":{},"uuid":"z"}})", mask));
  }
  auto kind = people::set_individual_default_lesson_kind(*pool, "z", 40);
  ASSERT_TRUE(kind) << kind.error();
  EXPECT_EQ(kind->data.dump(), R"({"kind_id":40,"uuid":"z"})");
  EXPECT_EQ(column("z", "default_lesson_kind_id"), "40") << "an inactive kind is accepted";
  auto cleared = people::set_individual_default_lesson_kind(*pool, "z", std::nullopt);
  ASSERT_TRUE(cleared);
  EXPECT_EQ(cleared->data.dump(), R"({"kind_id":null,"uuid":"z"})");
  EXPECT_EQ(column("z", "default_lesson_kind_id"), "<null>");

  set_updated_at_past();
  ASSERT_TRUE(people::set_individual_show_in_planning(*pool, "l", false)) << "the same value again";
  EXPECT_NE(column("l", "updated_at"), "2000-01-01 00:00:00");
}

TEST_F(PersonWrites, PlanningRefusalsChangeNothing) {
  run("UPDATE individuals SET default_lesson_kind_id = 1, visible_weekdays = 3");
  set_updated_at_past();
  struct Case {
    const char* name;
    PersonWriteResult result;
    const char* code;
  };
  Case cases[] = {
      {"mask 128", people::set_individual_visible_weekdays(*pool, "z", 128), "visible_weekdays_invalid"},
      {"mask -1", people::set_individual_visible_weekdays(*pool, "z", -1), "visible_weekdays_invalid"},
      {"mask first", people::set_individual_visible_weekdays(*pool, "nobody", 300), "visible_weekdays_invalid"},
      {"unknown kind", people::set_individual_default_lesson_kind(*pool, "z", 999), "lesson_kind_not_found"},
      {"person first", people::set_individual_default_lesson_kind(*pool, "nobody", 999), "person_not_found"},
      {"merged", people::set_individual_show_in_planning(*pool, "m", false), "person_merged"},
      {"deleted", people::set_individual_visible_weekdays(*pool, "d", 1), "person_deleted"},
  };
  for (const auto& c : cases) EXPECT_EQ(code_of(c.result), c.code) << c.name;
  EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM individuals WHERE updated_at <> '2000-01-01 00:00:00' "
                                "OR default_lesson_kind_id <> 1 OR visible_weekdays <> 3 OR show_in_planning <> 1"),
            0);
}

TEST_F(PersonWrites, FailedStepsAreLoggedAndAnsweredInternalError) {
  LogCapture logs("error");
  abort_on("BEFORE UPDATE OF visible_weekdays ON individuals");
  EXPECT_EQ(code_of(people::set_individual_visible_weekdays(*pool, "z", 5)), "internal_error");
  EXPECT_EQ(logs.count("görünür gün yazılamadı error="), 1u);
  EXPECT_EQ(logs.count("error=\"fault injected\" uuid=z"), 1u);
  run("DROP TRIGGER fault");

  abort_on("BEFORE INSERT ON individual_contact");
  EXPECT_EQ(code_of(people::set_individual_contact(*pool, "z", std::string("1"))), "internal_error");
  EXPECT_EQ(logs.count("kişi telefonu yazılamadı"), 1u);
  run("DROP TRIGGER fault");

  run("DROP TABLE lesson_kinds");
  EXPECT_EQ(code_of(people::set_individual_default_lesson_kind(*pool, "z", 3)), "internal_error");
  EXPECT_EQ(logs.count("ders türü doğrulanamadı"), 1u);
  EXPECT_EQ(logs.count("kind_id=3"), 1u);

  // A statement that skips the row: the person is writable, so the count itself is the fault.
  run("CREATE TRIGGER skip BEFORE UPDATE OF show_in_planning ON individuals BEGIN SELECT RAISE(IGNORE); END");
  EXPECT_EQ(code_of(people::set_individual_show_in_planning(*pool, "z", false)), "internal_error");
  EXPECT_EQ(logs.count("guarded person write affected unexpected row count uuid=z affected=0"), 1u);
  EXPECT_EQ(column("z", "show_in_planning"), "1");
}

TEST_F(PersonWrites, ASecondWriterHoldingTheLockFailsTheBegin) {
  auto other = db::Connection::open(db::sqlite_connect_options(db_path(), kTestDbKey));
  ASSERT_TRUE(other) << other.error();
  ASSERT_TRUE(other->execute_batch("BEGIN IMMEDIATE"));
  LogCapture logs("error");
  EXPECT_EQ(code_of(people::set_individual_visible_weekdays(*pool, "z", 5)), "internal_error");
  EXPECT_EQ(logs.count("görünür gün yazma transaction'ı başlatılamadı"), 1u);
  ASSERT_TRUE(other->execute_batch("ROLLBACK"));
  EXPECT_EQ(column("z", "visible_weekdays"), "127");
}

}  // namespace
}  // namespace quorel::test
