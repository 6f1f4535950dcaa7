// The plan write guard: its codes and their order, its statements, and the serialization of two
// plan writers; and the web answer of a refused plan write.
#include "db/log_capture.hpp"
#include "db/queries/plan_guard.hpp"
#include "fixture.hpp"
#include "web_api/plans.hpp"

#include <sqlite3.h>

#include <atomic>
#include <future>
#include <thread>

using namespace quorel;
using db::DbError;
using db::StudentServicePick;

namespace {

// Counts the statements a connection runs, by their SQL text's first words.
struct StatementLog {
  std::vector<std::string> sql;
  static int trace(unsigned, void* self, void* stmt, void*) {
    char* text = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(stmt));
    static_cast<StatementLog*>(self)->sql.emplace_back(text ? text : "");
    sqlite3_free(text);
    return 0;
  }
  void attach(db::Connection& c) { sqlite3_trace_v2(c.handle(), SQLITE_TRACE_STMT, &StatementLog::trace, this); }
  static void detach(db::Connection& c) { sqlite3_trace_v2(c.handle(), 0, nullptr, nullptr); }
  std::size_t count(std::string_view prefix) const {
    std::size_t n = 0;
    for (const auto& s : sql) n += s.starts_with(prefix);
    return n;
  }
};

StudentServicePick pick(std::optional<std::int64_t> pickup, std::optional<std::int64_t> ret = std::nullopt) {
  StudentServicePick p;
  p.service_id = pickup;
  p.return_service_id = ret;
  return p;
}

class PlanGuard : public test::QueryDb {
 protected:
  void SetUp() override {
    test::QueryDb::SetUp();
    person("edu", "Eğitmen", 2);
    person("st1", "Öğrenci 1", 1);
    person("st2", "Öğrenci 2", 1);
    exec("INSERT INTO services (id, name, active) VALUES (1, 'Hat 1', 1), (2, 'Hat 2', 0)");
  }

  std::expected<void, DbError> guard(std::string educator, std::vector<std::string> students,
                                     std::vector<StudentServicePick> picks = {}, std::int64_t kind = 1,
                                     StatementLog* log = nullptr) {
    auto c = conn();
    auto tx = test::value_or_fail(db::Transaction::deferred(*c));
    if (log) log->attach(*c);
    auto r = db::check_plan_guard(tx, educator, students, picks, kind);
    if (log) StatementLog::detach(*c);
    return r;
  }
  static std::string code(const std::expected<void, DbError>& r) {
    if (r) return "ok";
    return (r.error().kind == DbError::Kind::invalid_data ? "" : "db: ") + r.error().text;
  }
};

TEST_F(PlanGuard, CodesInTheirOrder) {
  person("gone", "Silinmiş", 1);
  exec("UPDATE individuals SET deleted_at = '2025-01-01' WHERE uuid = 'gone'");
  person("both", "Birleşmiş", 1);
  exec("UPDATE individuals SET deleted_at = '2025-01-01', merged_into_uuid = 'st1' WHERE uuid = 'both'");
  person("untyped", "Tipsiz", std::nullopt);
  person("edu2", "Eğitmen 2", 2);
  exec("UPDATE lesson_kinds SET active = 0 WHERE id = 4");

  struct Case {
    const char* name;
    std::string educator;
    std::vector<std::string> students;
    std::vector<StudentServicePick> picks;
    std::int64_t kind;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"valid, passive kind and service", "edu", {"st1", "st2"}, {pick(1, 2), pick(2)}, 4, "ok"},
      {"kind before anything else", "nobody", {"gone"}, {pick(99)}, 42, "plan_guard:lesson_kind_not_found"},
      {"service before people", "nobody", {}, {pick(1, 99)}, 1, "plan_guard:service_not_found"},
      {"educator missing", "nobody", {"st1"}, {}, 1, "plan_guard:person_not_found:nobody"},
      {"student missing", "edu", {"st1", "ghost"}, {}, 1, "plan_guard:person_not_found:ghost"},
      {"merged before deleted", "edu", {"both"}, {}, 1, "plan_guard:person_merged:both|st1"},
      {"deleted", "edu", {"st1", "gone"}, {}, 1, "plan_guard:person_deleted:gone"},
      {"educator is a student", "st1", {"st2"}, {}, 1, "plan_guard:educator_role_invalid:st1"},
      {"educator without type", "untyped", {}, {}, 1, "plan_guard:educator_role_invalid:untyped"},
      {"student without type", "edu", {"untyped"}, {}, 1, "plan_guard:student_role_invalid:untyped"},
      {"student is an educator", "edu", {"st1", "edu2"}, {}, 1, "plan_guard:student_role_invalid:edu2"},
      {"educator listed as student", "edu", {"edu"}, {}, 1, "plan_guard:student_role_invalid:edu"},
      {"educator checks come first", "st1", {"ghost"}, {}, 1, "plan_guard:educator_role_invalid:st1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(code(guard(c.educator, c.students, c.picks, c.kind)), c.want) << c.name;
  }
}

TEST_F(PlanGuard, RunsOneStatementPerDistinctServiceAndOnePeopleRead) {
  StatementLog log;
  auto r = guard("edu", {"st1", "edu", "st1"}, {pick(1, 1), pick(1, 2), pick(std::nullopt, 2)}, 1, &log);
  EXPECT_EQ(code(r), "plan_guard:student_role_invalid:edu");
  EXPECT_EQ(log.count("UPDATE app_settings SET id = id WHERE id = 1"), 1u);
  EXPECT_EQ(log.count("SELECT 1 FROM lesson_kinds WHERE id = 1"), 1u);
  EXPECT_EQ(log.count("SELECT 1 FROM services WHERE id = 1"), 1u);
  EXPECT_EQ(log.count("SELECT 1 FROM services WHERE id = 2"), 1u);
  // The educator and the distinct students, once each.
  ASSERT_EQ(log.count("SELECT uuid, individual_type"), 1u);
  EXPECT_EQ(log.sql.back(),
            "SELECT uuid, individual_type, deleted_at, merged_into_uuid FROM individuals WHERE uuid IN ('edu', 'st1')");

  StatementLog bare;
  EXPECT_EQ(code(guard("edu", {}, {}, 1, &bare)), "ok");
  EXPECT_EQ(bare.sql.size(), 3u);  // the lock, the kind, the educator alone

  StatementLog early;
  EXPECT_EQ(code(guard("edu", {"st1"}, {pick(1)}, 77, &early)), "plan_guard:lesson_kind_not_found");
  EXPECT_EQ(early.sql.size(), 2u);
}

TEST_F(PlanGuard, ManyStudentsAreReadInChunksBelowTheParameterLimit) {
  auto c = conn();
  {
    auto tx = test::value_or_fail(db::Transaction::immediate(*c));
    for (int i = 0; i < 1200; ++i) {
      ASSERT_TRUE(c->execute("INSERT INTO individuals (uuid, full_name, individual_type) VALUES (?1, 'x', 1)",
                             "bulk" + std::to_string(i)));
    }
    ASSERT_TRUE(tx.commit());
  }
  std::vector<std::string> students;
  for (int i = 0; i < 1200; ++i) students.push_back("bulk" + std::to_string(i));
  StatementLog log;
  EXPECT_EQ(code(guard("edu", students, {}, 1, &log)), "ok");
  EXPECT_EQ(log.count("SELECT uuid, individual_type"), 3u);
  students.push_back("missing");
  EXPECT_EQ(code(guard("edu", students)), "plan_guard:person_not_found:missing");
}

TEST_F(PlanGuard, DamagedPeopleRowIsTheReadErrorNotARoleCode) {
  person("texty", "Metin tipli", 2);
  exec("UPDATE individuals SET individual_type = 'eğitmen' WHERE uuid = 'texty'");
  auto r = guard("texty", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, DbError::Kind::query);
  EXPECT_NE(r.error().text.find("individual_type"), std::string::npos) << r.error().text;

  exec("UPDATE individuals SET individual_type = 4294967298 WHERE uuid = 'texty'");
  r = guard("texty", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, DbError::Kind::query);
  EXPECT_NE(r.error().text.find("out of range"), std::string::npos) << r.error().text;
}

TEST_F(PlanGuard, SecondWriterWaitsForTheFirstToFinish) {
  auto first = conn();
  auto tx1 = test::value_or_fail(db::Transaction::deferred(*first));
  ASSERT_EQ(code(db::check_plan_guard(tx1, "edu", std::vector<std::string>{"st1"}, {}, 1)), "ok");

  std::atomic<bool> second_passed{false};
  auto second = std::async(std::launch::async, [&] {
    auto c = conn();
    auto tx2 = test::value_or_fail(db::Transaction::deferred(*c));
    auto r = db::check_plan_guard(tx2, "edu", std::vector<std::string>{"st1"}, {}, 1);
    second_passed = true;
    // The first writer's plan is visible once the second holds the lock.
    auto n = c->query_value<std::int64_t>("SELECT count(*) FROM plans");
    return std::pair{code(r), n ? n->value_or(-1) : -1};
  });

  // The second writer has its connection; while the first holds the lock its guard cannot pass.
  ASSERT_TRUE(test::eventually([&] { return pool().size() == 2; }));
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  EXPECT_FALSE(second_passed.load());
  ASSERT_TRUE(first->execute("INSERT INTO plans (start_at, end_at, educator_zuv_uuid) VALUES ('a', 'b', 'edu')"));
  ASSERT_TRUE(tx1.commit());
  auto [r, plans] = second.get();
  EXPECT_EQ(r, "ok");
  EXPECT_EQ(plans, 1);
}

TEST_F(PlanGuard, LockNotObtainedInTimeIsTheDatabaseError) {
  auto holder = conn();
  auto held = test::value_or_fail(db::Transaction::immediate(*holder));

  auto options = db::sqlite_connect_options(dir_ / "quorel.db", test::kTestDbKey);
  options.busy_timeout_ms = 200;
  for (auto& [name, value] : options.pragmas) {
    if (name == "busy_timeout") value = "200";
  }
  auto other = test::value_or_fail(db::Connection::open(options));
  StatementLog log;
  auto tx = test::value_or_fail(db::Transaction::deferred(other));
  log.attach(other);
  auto r = db::check_plan_guard(tx, "edu", {}, {}, 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, DbError::Kind::query);
  EXPECT_EQ(r.error().text, "database is locked");
  EXPECT_EQ(log.sql.size(), 1u);  // no check ran
  StatementLog::detach(other);
}

TEST(PlanGuardIssue, CodesBecomeIssuesAndOtherErrorsDoNot) {
  using J = nlohmann::ordered_json;
  auto issue = [](std::string text) { return db::plan_guard_issue(DbError::invalid_data(std::move(text))); };
  EXPECT_EQ(issue("plan_guard:lesson_kind_not_found")->dump(), R"({"kind":"lesson_kind_not_found"})");
  EXPECT_EQ(issue("plan_guard:service_not_found")->dump(), R"({"kind":"service_not_found"})");
  EXPECT_EQ(issue("plan_guard:person_merged:a|b")->dump(),
            R"({"kind":"person_merged","person_uuid":"a","target_uuid":"b"})");
  for (auto name : {"person_not_found", "person_deleted", "educator_role_invalid", "student_role_invalid"}) {
    J want;
    want["kind"] = name;
    want["person_uuid"] = "u-1";
    EXPECT_EQ(issue(std::string("plan_guard:") + name + ":u-1"), want);
  }
  EXPECT_FALSE(issue("plan_guard:unknown:x"));
  EXPECT_FALSE(issue("plan_guard:person_merged:no-bar"));
  EXPECT_FALSE(issue("something else"));
  EXPECT_FALSE(db::plan_guard_issue(DbError::query("plan_guard:service_not_found")));
}

TEST(PlansApiErrorResponse, ConflictsAre409AndOtherFailures500WithOneLogLine) {
  using web_api::PlanWriteError;
  auto a = *db::plan_guard_issue(DbError::invalid_data("plan_guard:person_deleted:p1"));
  auto b = *db::plan_guard_issue(DbError::invalid_data("plan_guard:student_role_invalid:p2"));
  auto r = web_api::plans_api_error_response(PlanWriteError::conflicts({a, b}));
  EXPECT_EQ(r.status, 409u);
  EXPECT_EQ(r.body,
            R"({"issues":[{"kind":"person_deleted","person_uuid":"p1"},{"kind":"student_role_invalid","person_uuid":"p2"}],"kind":"conflicts"})");

  r = web_api::plans_api_error_response(PlanWriteError::conflicts({}));
  EXPECT_EQ(r.status, 409u);
  EXPECT_EQ(r.body, R"({"issues":[],"kind":"conflicts"})");

  test::LogCapture logs("info");
  r = web_api::plans_api_error_response(PlanWriteError::failure("database is locked"));
  EXPECT_EQ(r.status, 500u);
  EXPECT_EQ(r.body, R"({"error":"internal_error"})");
  auto lines = logs.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("ERROR"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("quorel_desktop_lib::web_server::api_plans"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("plan api yazma hatası: database is locked"), std::string::npos) << lines[0];
}

}  // namespace
