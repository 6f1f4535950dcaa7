// Loading a person, the state checks around a single-person write, the survivor of a merge
// chain and the small reads, on a real database file.
#include "fixture.hpp"
#include "people/person.hpp"

namespace quorel::test {
namespace {

using people::PeopleErrorKind;

class PeopleService : public PeopleDbTest {
 protected:
  std::string lifecycle(const std::string& uuid, bool reject_local) {
    auto conn = value_or_fail(pool->acquire());
    auto r = people::load_person_lifecycle(*conn, uuid, reject_local);
    return r ? "pass" : r.error();
  }
  std::string canonical(const std::string& uuid) {
    auto conn = value_or_fail(pool->acquire());
    auto r = people::resolve_canonical_person(*conn, uuid);
    return r ? *r : "!" + std::string(r.error().code());
  }
};

TEST_F(PeopleService, LoadIndividualGivesEveryRowWholeAndNoneWithoutOne) {
  person("z1", "A*i", 2);
  run("UPDATE individuals SET deleted_at = '2026-01-01 10:00:00', merged_into_uuid = 'x', sort_order = 4 WHERE uuid = 'z1'");
  auto conn = value_or_fail(pool->acquire());
  auto none = people::load_individual(*conn, "nobody");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  auto found = people::load_individual(*conn, "z1");
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->deleted_at, "2026-01-01 10:00:00");
  EXPECT_EQ((*found)->merged_into_uuid, "x");
  EXPECT_EQ((*found)->sort_order, 4);

  run("UPDATE individuals SET source = 'other' WHERE uuid = 'z1'");
  LogCapture logs("error");
  auto bad = people::load_individual(*conn, "z1");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), PeopleErrorKind::internal_error);
  ASSERT_EQ(logs.count("people service internal error"), 1u);
  EXPECT_EQ(logs.count("context=\"decode individual\""), 1u);
  EXPECT_EQ(logs.count("unknown individual source: other"), 1u);
}

TEST_F(PeopleService, TheLifecycleDecidesWhoMayBeWritten) {
  person("zuv", "Z");
  person("loc", "L", 1, "local");
  person("del", "D");
  person("mrg", "M");
  person("both", "B");
  person("empty", "E");
  person("odd", "O");
  run("UPDATE individuals SET deleted_at = datetime('now') WHERE uuid IN ('del', 'both')");
  run("UPDATE individuals SET merged_into_uuid = 'zuv' WHERE uuid IN ('mrg', 'both')");
  run("UPDATE individuals SET merged_into_uuid = '' WHERE uuid = 'empty'");
  run("UPDATE individuals SET source = 'mirror' WHERE uuid = 'odd'");
  LogCapture logs("error");
  struct Case {
    const char* uuid;
    bool reject_local;
    const char* answer;
  } cases[] = {
      {"zuv", true, "pass"},           {"loc", false, "pass"},           {"loc", true, "person_local_requires_update"},
      {"del", false, "person_deleted"}, {"mrg", false, "person_merged"},  {"both", false, "person_merged"},
      {"empty", false, "person_merged"}, {"nobody", false, "person_not_found"}, {"odd", false, "internal_error"},
  };
  for (const auto& c : cases) EXPECT_EQ(lifecycle(c.uuid, c.reject_local), c.answer) << c.uuid;
  auto conn = value_or_fail(pool->acquire());
  auto writable = people::check_person_writable(*conn, "loc");
  EXPECT_EQ(writable.error(), "person_local_requires_update");
  EXPECT_TRUE(logs.lines().empty()) << "refusals and an unknown source are not logged";
}

TEST_F(PeopleService, TheRowCheckExplainsAMissedWriteOrLogsIt) {
  person("z", "Z");
  person("d", "D");
  run("UPDATE individuals SET deleted_at = datetime('now') WHERE uuid = 'd'");
  auto conn = value_or_fail(pool->acquire());
  LogCapture logs("error");
  EXPECT_TRUE(people::guarded_person_write(*conn, "z", 1, false));
  EXPECT_EQ(people::guarded_person_write(*conn, "d", 0, false).error(), "person_deleted");
  EXPECT_TRUE(logs.lines().empty());
  EXPECT_EQ(people::guarded_person_write(*conn, "z", 0, false).error(), "internal_error");
  EXPECT_EQ(people::guarded_person_write(*conn, "z", 2, false).error(), "internal_error");
  ASSERT_EQ(logs.count("guarded person write affected unexpected row count"), 2u);
  EXPECT_EQ(logs.count("uuid=z affected=2"), 1u);
}

TEST_F(PeopleService, CanonicalResolutionFollowsMergesToTheSurvivor) {
  for (auto u : {"a", "b", "c", "self", "p", "q", "lost", "blank", "del"}) person(u, u);
  run("UPDATE individuals SET merged_into_uuid = 'b' WHERE uuid = 'a'");
  run("UPDATE individuals SET merged_into_uuid = 'c' WHERE uuid = 'b'");
  run("UPDATE individuals SET deleted_at = datetime('now') WHERE uuid = 'c'");
  run("UPDATE individuals SET merged_into_uuid = 'self' WHERE uuid = 'self'");
  run("UPDATE individuals SET merged_into_uuid = 'q' WHERE uuid = 'p'");
  run("UPDATE individuals SET merged_into_uuid = 'p' WHERE uuid = 'q'");
  run("UPDATE individuals SET merged_into_uuid = 'gone' WHERE uuid = 'lost'");
  run("UPDATE individuals SET merged_into_uuid = ' \t' WHERE uuid = 'blank'");
  EXPECT_EQ(canonical("a"), "c") << "a deleted survivor is returned as it is";
  EXPECT_EQ(canonical("c"), "c");
  EXPECT_EQ(canonical("nobody"), "!person_not_found");
  EXPECT_EQ(canonical("lost"), "!invalid_merge_lineage");
  EXPECT_EQ(canonical("self"), "!invalid_merge_lineage");
  EXPECT_EQ(canonical("p"), "!invalid_merge_lineage");
  EXPECT_EQ(canonical("blank"), "!invalid_merge_lineage");
}

TEST_F(PeopleService, TheEducatorListShowsLiveEducatorsByNameAsciiFolded) {
  person("z", "Zeytin", 2);
  person("s", "Şeker", 2);
  person("a", "ayva", 2);
  person("m", "M***t", 2);
  person("st", "Aaa", 1);
  person("d", "Bbb", 2);
  person("g", "Ccc", 2);
  person("n", "Ddd", 2);
  run("UPDATE individuals SET full_name_plain = 'Armut', source = 'local' WHERE uuid = 'm'");
  run("UPDATE individuals SET full_name_plain = '' WHERE uuid = 'z'");
  run("UPDATE individuals SET deleted_at = datetime('now') WHERE uuid = 'd'");
  run("UPDATE individuals SET merged_into_uuid = 'a' WHERE uuid = 'g'");
  run("UPDATE individuals SET individual_type = NULL WHERE uuid = 'n'");
  auto list = people::mobile_educator_list(*pool);
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(*list, (std::vector<people::EducatorListItem>{
                       {"m", "Armut", "local"}, {"a", "ayva", "zuv"}, {"z", "Zeytin", "zuv"}, {"s", "Şeker", "zuv"}}));
}

TEST_F(PeopleService, DayActivitiesAndCounts) {
  person("p", "P");
  person("gone", "G");
  run("UPDATE individuals SET deleted_at = datetime('now') WHERE uuid = 'gone'");
  auto add = [&](const char* uuid, const char* person_uuid, const char* type, const char* time) {
    run("INSERT INTO activities (uuid, individual_uuid, activity_type, activity_time, server_created_at, "
        "server_updated_at) VALUES (?1, ?2, ?3, ?4, ?4, ?4)",
        uuid, person_uuid, type, time);
  };
  add("a2", "p", "exit", "2026-03-02T17:00:00+03:00");
  add("a1", "p", "entry", "2026-03-02T08:00:00+03:00");
  add("a0", "p", "entry", "2026-03-01T08:00:00+03:00");
  add("a3", "gone", "entry", "2026-03-02T09:00:00+03:00");
  auto day = people::person_day_activities(*pool, "p", "2026-03-02");
  ASSERT_TRUE(day) << day.error();
  EXPECT_EQ(*day, (std::vector<people::PersonDayActivity>{{people::ActivityType::entry, "2026-03-02T08:00:00+03:00"},
                                                          {people::ActivityType::exit, "2026-03-02T17:00:00+03:00"}}));
  auto empty = people::person_day_activities(*pool, "p", "2026-03-05");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  auto month = people::person_day_activities(*pool, "p", "2026-03");
  ASSERT_TRUE(month);
  EXPECT_EQ(month->size(), 3u) << "a year and month take the month";

  auto stats = people::db_stats(*pool);
  ASSERT_TRUE(stats) << stats.error();
  EXPECT_EQ(*stats, (people::DbStats{4, 1})) << "a deleted person's activities still count";

  {
    auto conn = value_or_fail(pool->acquire());
    ASSERT_TRUE(conn->execute_batch("PRAGMA ignore_check_constraints = ON; "
                                    "UPDATE activities SET activity_type = 'pass' WHERE uuid = 'a1'; "
                                    "PRAGMA ignore_check_constraints = OFF;"));
  }
  auto bad = people::person_day_activities(*pool, "p", "2026-03-02");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("unknown activity_type: pass"), std::string::npos) << bad.error();
}

TEST(PersonDayRows, DecodedInOrderAndRefusedWholeOnAnUnknownType) {
  using people::ActivityType;
  auto two = people::decode_person_day_activities({{"entry", "t1"}, {"exit", "t2"}});
  ASSERT_TRUE(two);
  EXPECT_EQ(*two, (std::vector<people::PersonDayActivity>{{ActivityType::entry, "t1"}, {ActivityType::exit, "t2"}}));
  EXPECT_TRUE(people::decode_person_day_activities({}).value().empty());
  auto capital = people::decode_person_day_activities({{"entry", "t1"}, {"Entry", "t2"}, {"exit", "t3"}});
  ASSERT_FALSE(capital);
  EXPECT_EQ(capital.error(), db::DbError::invalid_data("unknown activity_type: Entry"));
  EXPECT_FALSE(people::decode_person_day_activities({{" exit", "t"}}));
}

TEST_F(PeopleService, ListsAnswerTheDatabaseErrorText) {
  person("p", "P");
  run("UPDATE individuals SET source = 'other' WHERE uuid = 'p'");
  auto list = people::list_individuals(*pool);
  ASSERT_FALSE(list);
  EXPECT_NE(list.error().find("unknown individual source: other"), std::string::npos) << list.error();
  run("DROP TABLE individual_contact");
  auto contact = people::get_individual_contact(*pool, "p");
  ASSERT_FALSE(contact);
  EXPECT_NE(contact.error().find("individual_contact"), std::string::npos) << contact.error();
}

TEST(LocalPersonUuid, IsLocalAndAFreshVersionFourUuid) {
  auto a = people::local_person_uuid();
  auto b = people::local_person_uuid();
  EXPECT_NE(a, b);
  ASSERT_EQ(a.size(), 42u);
  EXPECT_TRUE(a.starts_with("local:"));
  EXPECT_EQ(a[6 + 14], '4') << a;
  EXPECT_EQ(a, [&] { std::string l = a; for (auto& ch : l) ch = static_cast<char>(std::tolower(ch)); return l; }());
}

}  // namespace
}  // namespace quorel::test
