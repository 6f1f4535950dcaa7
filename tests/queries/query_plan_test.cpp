// The plan query is served by the schema's indexes: no table of it is scanned whole, and its
// rows come in the start index's order without a sort.
#include "db/queries/plans.hpp"
#include "fixture.hpp"

#include <sqlite3.h>

using namespace quorel;
using namespace std::chrono_literals;

namespace {

using PlanQueryPlan = test::QueryDb;

int capture_sql(unsigned, void* out, void* stmt, void*) {
  static_cast<std::vector<std::string>*>(out)->emplace_back(sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)));
  return 0;
}

std::vector<std::string> explain(db::Connection& c, const std::string& sql) {
  std::vector<std::string> lines;
  auto st = test::value_or_fail(c.prepare_raw("EXPLAIN QUERY PLAN " + sql));
  for (int i = 1; i <= sqlite3_bind_parameter_count(st.handle()); ++i) EXPECT_TRUE(st.bind(i, "2025-03-14"));
  while (test::value_or_fail(st.step())) lines.push_back(st.get<std::string>(3));
  return lines;
}

TEST_F(PlanQueryPlan, DayAndRangeUseTheIndexes) {
  for (int i = 0; i < 200; ++i) person("p" + std::to_string(i), "Kişi", i < 20 ? 2 : 1, std::to_string(1000 + i));
  for (int i = 0; i < 100; ++i) {
    auto id = plan("2025-03-" + std::to_string(10 + i % 10) + "T09:00:00+03:00", "p" + std::to_string(i % 20));
    student(id, "p" + std::to_string(20 + i));
    student(id, std::nullopt, std::to_string(1100 + i % 100));
  }
  exec("ANALYZE");

  auto c = conn();
  std::vector<std::string> sql;
  sqlite3_trace_v2(c->handle(), SQLITE_TRACE_STMT, capture_sql, &sql);
  ASSERT_TRUE(db::select_plans_for_day(*c, 2025y / 3 / 14));
  ASSERT_TRUE(db::select_plans_for_range(*c, "2025-03-14", "2025-03-20"));
  sqlite3_trace_v2(c->handle(), 0, nullptr, nullptr);
  ASSERT_EQ(sql.size(), 2u);

  for (const auto& text : sql) {
    auto lines = explain(*c, text);
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    for (const auto& l : lines) EXPECT_FALSE(l.starts_with("SCAN ")) << all;
    EXPECT_NE(all.find("SEARCH p USING INDEX idx_plans_start_at"), std::string::npos) << all;
    EXPECT_NE(all.find("SEARCH ps USING INDEX idx_plan_students_plan"), std::string::npos) << all;
    EXPECT_NE(all.find("SEARCH ind_s_tc USING INDEX idx_individuals_tc_plain"), std::string::npos) << all;
    EXPECT_NE(all.find("SEARCH ind_s_tc_other USING INDEX idx_individuals_tc_plain"), std::string::npos) << all;
    EXPECT_NE(all.find("SEARCH ind_e_tc USING INDEX idx_individuals_tc_plain"), std::string::npos) << all;
    // The start index gives the rows in order: no sort of the wide rows.
    EXPECT_EQ(all.find("TEMP B-TREE"), std::string::npos) << all;
  }
}

}  // namespace
