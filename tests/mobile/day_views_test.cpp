// The phone's day views on a real database day: plans with educators and students, their
// entries and exits, and the people rows, read under the different scopes a phone user has.
#include "db/pool.hpp"
#include "mobile/dispatch.hpp"
#include "mobile/e2e.hpp"
#include "support/db.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

namespace quorel::mobile {
namespace {

using nlohmann::json;

class MobileDayViews : public ::testing::Test {
 protected:
  void SetUp() override {
    pool_ = test::open_migrated_pool(dir_ / "q.db");
    // e1 teaches s1 and s2 at 09:00; e2 teaches s3 and, at 11:00, e1 as a student of that lesson
    // (the first record fixes e1's role). x1 is known but planned for nothing that day.
    exec("INSERT INTO individuals (uuid, full_name, full_name_plain, full_name_masked_override, individual_type) "
         "VALUES ('e1', 'E** B**', 'Emre Bal', NULL, 2), ('e2', 'F** K**', 'Filiz Kaya', NULL, 2), "
         "('s1', 'A** Y**', 'Ali Yıldız', 'A. Y.', 1), ('s2', 'B** T**', 'Banu Tan', NULL, 1), "
         "('s3', 'C** D**', 'Cem Demir', NULL, 1), ('x1', 'X** Z**', 'Xavier Zor', NULL, 1)");
    exec("INSERT INTO plans (id, start_at, end_at, educator_zuv_uuid) VALUES "
         "(1, '2025-03-01T09:00:00+03:00', '2025-03-01T09:40:00+03:00', 'e1'), "
         "(2, '2025-03-01T11:00:00+03:00', '2025-03-01T11:40:00+03:00', 'e2')");
    exec("INSERT INTO plan_students (plan_id, student_zuv_uuid) VALUES (1, 's1'), (1, 's2'), (2, 's3'), (2, 'e1')");
    int n = 0;
    for (auto [who, type, at] : std::initializer_list<std::tuple<const char*, const char*, const char*>>{
             {"e1", "entry", "2025-03-01T08:50:00+03:00"},
             {"s1", "entry", "2025-03-01T08:55:00+03:00"},
             {"s3", "entry", "2025-03-01T10:55:00+03:00"},
             {"x1", "entry", "2025-03-01T12:00:00+03:00"},
             {"s1", "exit", "2025-03-01T23:59:59+03:00"},
             {"s1", "entry", "2025-03-02T00:00:00+03:00"},
             {"s1", "entry", "2025-02-28T23:00:00+03:00"}}) {
      exec("INSERT INTO activities (uuid, individual_uuid, activity_type, activity_time, server_created_at, "
           "server_updated_at) VALUES (?1, ?2, ?3, ?4, ?4, ?4)",
           "a" + std::to_string(++n), std::string(who), std::string(type), std::string(at));
    }
    clock_->set_system_now(std::chrono::sys_days{std::chrono::year{2025} / 6 / 1});
    ctx_ = {pool_, std::make_shared<DayDraftCache>(), clock_};
  }

  template <class... A>
  void exec(std::string_view sql, const A&... args) {
    auto c = pool_->acquire();
    auto r = (*c)->execute(sql, args...);
    ASSERT_TRUE(r) << r.error();
  }

  std::expected<json, std::string> op(std::string_view name, json params, MobileScope scope = {}) {
    return dispatch_mobile_op(name, params, scope, ctx_);
  }

  static MobileScope scope(std::string flow, std::string names, std::optional<std::string> educator = std::nullopt) {
    MobileScope s;
    s.user_id = 1;
    s.flow_scope = std::move(flow);
    s.name_display = std::move(names);
    s.scoped_educator_uuid = std::move(educator);
    return s;
  }

  static std::vector<std::string> column(const json& items, const char* key) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.at(key).get<std::string>());
    return out;
  }

  test::TempDir dir_;
  std::shared_ptr<db::Pool> pool_;
  std::shared_ptr<runtime::ManualClock> clock_ = std::make_shared<runtime::ManualClock>();
  DayViewContext ctx_;
};

TEST_F(MobileDayViews, FlowByScope) {
  const json day = {{"date", "2025-03-01"}};
  auto planned = op("flow.day", day, scope("planned", "plain"));
  ASSERT_TRUE(planned) << planned.error();
  // Newest first; x1 is planned for nothing, the neighbouring days stay out.
  EXPECT_EQ(column(*planned, "individual_uuid"), (std::vector<std::string>{"s1", "s3", "s1", "e1"}));
  EXPECT_EQ(column(*planned, "direction"), (std::vector<std::string>{"out", "in", "in", "in"}));
  EXPECT_EQ((*planned)[3], (json{{"at", "2025-03-01T08:50:00+03:00"}, {"direction", "in"},
                                 {"display_name", "Emre Bal"}, {"individual_uuid", "e1"}, {"role", "educator"}}));

  auto all = op("flow.day", day, scope("all", "masked"));
  ASSERT_TRUE(all);
  EXPECT_EQ(column(*all, "individual_uuid"), (std::vector<std::string>{"s1", "x1", "s3", "s1", "e1"}));
  EXPECT_EQ(column(*all, "display_name"), (std::vector<std::string>{"A. Y.", "X** Z**", "C** D**", "A. Y.", "E** B**"}));
  EXPECT_EQ((*all)[1]["role"], "student");

  // A scoped educator sees themself and their own students only, whatever the flow scope.
  auto scoped = op("flow.day", day, scope("all", "plain", "e2"));
  ASSERT_TRUE(scoped);
  EXPECT_EQ(column(*scoped, "individual_uuid"), (std::vector<std::string>{"s3", "e1"}));
  EXPECT_EQ((*scoped)[1]["role"], "educator") << "the first lesson record fixes the role";

  auto empty_day = op("flow.day", {{"date", "2025-02-28"}}, scope("planned", "plain"));
  ASSERT_TRUE(empty_day);
  EXPECT_TRUE(empty_day->empty()) << "no lessons, no planned people";
}

TEST_F(MobileDayViews, FlowTextCarriesAnyName) {
  // The flow is written as text: quotes, backslashes and control characters escaped as in every
  // other reply.
  exec("UPDATE individuals SET full_name_plain = 'Ali \"Can\" \\ ' || char(9) || 'Ö' WHERE uuid = 's1'");
  auto flow = op("flow.day", {{"date", "2025-03-01"}}, scope("planned", "plain"));
  ASSERT_TRUE(flow) << flow.error();
  EXPECT_EQ(column(*flow, "display_name"),
            (std::vector<std::string>{"Ali \"Can\" \\ \tÖ", "Cem Demir", "Ali \"Can\" \\ \tÖ", "Emre Bal"}));
  // The reply's text is the compact form of its value byte for byte (members in name order), in
  // every scope: a person without a type, names escaped, a time with a fraction.
  exec("INSERT INTO individuals (uuid, full_name, individual_type) VALUES ('n1', 'N** \"T**', NULL)");
  exec("INSERT INTO activities (uuid, individual_uuid, activity_type, activity_time, server_created_at, "
       "server_updated_at) VALUES ('n1', 'n1', 'entry', '2025-03-01T11:31:00.5+03:00', 'x', 'x')");
  for (const auto& s : {scope("planned", "plain"), scope("planned", "masked"), scope("all", "plain"),
                        scope("all", "masked"), scope("all", "masked", "e2")}) {
    auto text = dispatch_mobile_op_text("flow.day", {{"date", "2025-03-01"}}, s, ctx_);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, write_compact(json::parse(*text))) << s.flow_scope << " " << s.name_display;
  }
  auto all = op("flow.day", {{"date", "2025-03-01"}}, scope("all", "masked"));
  ASSERT_TRUE(all);
  EXPECT_EQ((*all)[0], (json{{"at", "2025-03-01T23:59:59+03:00"}, {"direction", "out"}, {"display_name", "A. Y."},
                             {"individual_uuid", "s1"}, {"role", "student"}}));
  EXPECT_EQ((*all)[2], (json{{"at", "2025-03-01T11:31:00.5+03:00"}, {"direction", "in"}, {"display_name", "N** \"T**"},
                             {"individual_uuid", "n1"}, {"role", "student"}}));
}

TEST_F(MobileDayViews, ParameterChecks) {
  const std::vector<std::tuple<const char*, json, const char*>> cases = {
      {"flow.day", json{{"date", 20250301}}, "bad_params: date"},
      {"flow.day", json::object(), "bad_params: date"},
      // A text that is no date never stands for a range of stored times.
      {"flow.day", json{{"date", "2025-03-%"}}, "bad_params: date"},
      {"flow.day", json{{"date", "%"}}, "bad_params: date"},
      {"flow.day", json{{"date", "2025-03"}}, "bad_params: date"},
      {"flow.day", json{{"date", "2025-03-01T00:00:00+03:00"}}, "bad_params: date"},
      {"flow.day", json{{"date", "2025-02-30"}}, "bad_params: date"},
      {"comparison.compute", json{{"date", ""}}, "bad_params: date"},
      {"person.day", json{{"date", "2025-03-01"}}, "bad_params: uuid"},
      {"person.day", json{{"uuid", 5}, {"date", 5}}, "bad_params: uuid"},
      {"person.day", json{{"uuid", "s1"}}, "bad_params: date"},
      {"lesson.nothing", json::object(), "unknown_op: lesson.nothing"},
  };
  for (const auto& [name, params, error] : cases) {
    auto r = op(name, params, scope("all", "plain"));
    ASSERT_FALSE(r) << name << " " << params.dump();
    EXPECT_EQ(r.error(), error) << name << " " << params.dump();
  }
}

// The phone reads a date as the desktop and the web do: a one-digit month or day names the same
// day, whose views are those of its full form.
TEST_F(MobileDayViews, ADateInShortFormIsTheSameDay) {
  for (const char* name : {"flow.day", "comparison.compute", "person.day"}) {
    SCOPED_TRACE(name);
    auto full = op(name, {{"uuid", "s1"}, {"date", "2025-03-01"}}, scope("all", "plain"));
    auto short_form = op(name, {{"uuid", "s1"}, {"date", "2025-3-1"}}, scope("all", "plain"));
    ASSERT_TRUE(full) << full.error();
    ASSERT_TRUE(short_form) << short_form.error();
    EXPECT_FALSE(full->empty());
    EXPECT_EQ(*short_form, *full);
  }
}

TEST_F(MobileDayViews, PersonDayAndEducators) {
  auto s1 = op("person.day", {{"uuid", "s1"}, {"date", "2025-03-01"}}, scope("planned", "plain"));
  ASSERT_TRUE(s1);
  EXPECT_EQ(*s1, (json{{{"activity_time", "2025-03-01T08:55:00+03:00"}, {"activity_type", "entry"}},
                       {{"activity_time", "2025-03-01T23:59:59+03:00"}, {"activity_type", "exit"}}}));
  auto other = op("person.day", {{"uuid", "s1"}, {"date", "2025-03-01"}}, scope("all", "plain", "e1"));
  ASSERT_TRUE(other);
  EXPECT_EQ(*other, json::array()) << "a scoped user reads no other person's day";

  auto list = op("educators.list", json::object(), scope("planned", "masked"));
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (json{{"educators", {{{"display_name", "Emre Bal"}, {"uuid", "e1"}},
                                        {{"display_name", "Filiz Kaya"}, {"uuid", "e2"}}}}}));
  auto one = op("educators.list", json::object(), scope("planned", "plain", "e2"));
  ASSERT_TRUE(one);
  EXPECT_EQ((*one)["educators"].size(), 1u);
}

TEST_F(MobileDayViews, ComparisonByScopeAndNames) {
  {
    // The person row is gone while the lesson still lists the student.
    auto c = pool_->acquire();
    ASSERT_TRUE((*c)->execute_batch("PRAGMA foreign_keys = OFF; DELETE FROM individuals WHERE uuid = 's2'; "
                                    "PRAGMA foreign_keys = ON;"));
  }
  auto plain = op("comparison.compute", {{"date", "2025-03-01"}}, scope("planned", "plain"));
  ASSERT_TRUE(plain) << plain.error();
  ASSERT_EQ(plain->size(), 2u);
  EXPECT_EQ((*plain)[0]["educator"]["display_name"], "Emre Bal");

  auto masked = op("comparison.compute", {{"date", "2025-03-01"}}, scope("planned", "masked", "e1"));
  ASSERT_TRUE(masked);
  ASSERT_EQ(masked->size(), 1u);
  EXPECT_EQ((*masked)[0]["plan_id"], 1);
  EXPECT_EQ((*masked)[0]["educator"]["display_name"], "E** B**");
  std::vector<std::string> students;
  for (const auto& s : (*masked)[0]["students"]) students.push_back(s["display_name"]);
  std::ranges::sort(students);
  EXPECT_EQ(students, (std::vector<std::string>{"A. Y.", "—"})) << "a student whose row is gone";
}

TEST_F(MobileDayViews, TodaysDraftsAreCachedBriefly) {
  // Today (at +03:00) is 2025-03-01 while the machine's UTC date is still the day before.
  clock_->set_system_now(std::chrono::sys_days{std::chrono::year{2025} / 2 / 28} + std::chrono::hours(22));
  ASSERT_EQ(mobile_today(*clock_), std::chrono::year{2025} / 3 / 1);
  auto first = today_day_drafts(*ctx_.cache, *pool_, *clock_);
  EXPECT_EQ(first.size(), 2u);
  exec("INSERT INTO plans (id, start_at, end_at, educator_zuv_uuid) VALUES "
       "(3, '2025-03-01T13:00:00+03:00', '2025-03-01T13:40:00+03:00', 'e2')");
  clock_->advance(std::chrono::seconds(1));
  EXPECT_EQ(today_day_drafts(*ctx_.cache, *pool_, *clock_).size(), 2u) << "reused within 2 s";
  auto via_view = op("comparison.compute", {{"date", "2025-03-01"}}, scope("planned", "plain"));
  ASSERT_TRUE(via_view);
  EXPECT_EQ(via_view->size(), 2u) << "the views share the cache";
  clock_->advance(std::chrono::milliseconds(1500));
  EXPECT_EQ(today_day_drafts(*ctx_.cache, *pool_, *clock_).size(), 3u) << "computed again after 2.5 s";
  // A new day never reuses the previous day's drafts.
  exec("INSERT INTO plans (id, start_at, end_at, educator_zuv_uuid) VALUES "
       "(4, '2025-03-02T09:00:00+03:00', '2025-03-02T09:40:00+03:00', 'e2')");
  clock_->advance(std::chrono::hours(24));
  auto next_day = today_day_drafts(*ctx_.cache, *pool_, *clock_);
  ASSERT_EQ(next_day.size(), 1u);
  EXPECT_EQ(next_day[0].plan_id, 4);
}

}  // namespace
}  // namespace quorel::mobile
