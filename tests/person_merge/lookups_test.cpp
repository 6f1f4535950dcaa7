// The merge lookups on a real database file: plan slots once per plan, the plan-student map, the
// held write transaction and its rollback.
#include "merge/lookups.hpp"
#include "support/db.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace quorel::test {
namespace {

class MergeLookups : public MigratedPoolTest {
 protected:
  db::PoolLimits pool_limits() const override {
    db::PoolLimits limits;
    limits.max_connections = 3;
    return limits;
  }
};

TEST_F(MergeLookups, PersonPlansAndPhone) {
  run("INSERT INTO individuals (uuid, full_name, individual_type) VALUES ('e', 'E', 2), ('s', 'S', 1), ('t', 'T', 1)");
  run("INSERT INTO plans (id, start_at, end_at, educator_zuv_uuid) VALUES (1, 'a', 'b', 'e'), (2, 'c', 'd', 's')");
  run("INSERT INTO plan_students (plan_id, student_zuv_uuid) VALUES (1, 's'), (1, 't'), (1, 'e'), (2, 'e'), (2, 'e')");
  auto slots = value_or_fail(merge::load_person_plan_slots(*pool, "e"));
  std::sort(slots.begin(), slots.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  EXPECT_EQ(slots, (std::vector<merge::MergePlanSlot>{{1, "a", "b"}, {2, "c", "d"}}));
  EXPECT_EQ(value_or_fail(merge::load_person_plan_slots(*pool, "t")).size(), 1u);

  EXPECT_EQ(value_or_fail(merge::load_merge_person_row(*pool, "none")), std::nullopt);
  EXPECT_EQ(value_or_fail(merge::load_merge_person_row(*pool, "s"))->individual_type, 1);
  EXPECT_EQ(value_or_fail(merge::load_contact_phone(*pool, "s")), std::nullopt);
  run("INSERT INTO individual_contact (uuid, phone) VALUES ('s', '0555')");
  EXPECT_EQ(value_or_fail(merge::load_contact_phone(*pool, "s")), "0555");

  auto conn = value_or_fail(pool->acquire());
  auto st = value_or_fail(conn->prepare("SELECT id, plan_id FROM (SELECT 4 AS id, 9 AS plan_id UNION ALL "
                                        "SELECT 7, 9 UNION ALL SELECT 8, 2)"));
  auto map = value_or_fail(merge::collect_plan_student_ids_by_plan(st));
  EXPECT_EQ(map, (std::unordered_map<std::int64_t, std::int64_t>{{9, 7}, {2, 8}}));
  EXPECT_EQ(value_or_fail(merge::count_person_rows(*conn, "SELECT COUNT(*) FROM plan_students WHERE student_zuv_uuid = ?1",
                                                   "e")),
            3);
}

TEST_F(MergeLookups, AHeldTransactionRollsBackAndGivesItsConnectionBack) {
  {
    auto held = value_or_fail(merge::begin_immediate(*pool));
    ASSERT_TRUE(held.connection().execute("INSERT INTO individuals (uuid, full_name) VALUES ('a', 'A')"));
    merge::rollback_transaction(held);
  }
  {
    auto held = value_or_fail(merge::begin_immediate(*pool));
    ASSERT_TRUE(held.connection().execute("INSERT INTO individuals (uuid, full_name) VALUES ('b', 'B')"));
  }  // dropped without commit
  auto held = value_or_fail(merge::begin_immediate(*pool));
  ASSERT_TRUE(held.connection().execute("INSERT INTO individuals (uuid, full_name) VALUES ('c', 'C')"));
  ASSERT_TRUE(held.commit());
  auto conn = value_or_fail(pool->acquire());
  EXPECT_EQ(value_or_fail(conn->query_value<std::string>("SELECT group_concat(uuid) FROM individuals")), "c");
}

}  // namespace
}  // namespace quorel::test
