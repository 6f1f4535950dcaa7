// The report commands as the shell calls them, over a real database: answers, files and audits.
#include "audit/entry.hpp"
#include "comparison/fixture.hpp"
#include "core/app.hpp"
#include "fakes/fake_shell.hpp"
#include "runtime/runtime.hpp"
#include "support/commands.hpp"

#include <nlohmann/json.hpp>

#include <fstream>
#include <thread>

namespace quorel::test {
namespace {

using namespace std::chrono_literals;

class ReportCommands : public DayDb {
 protected:
  void SetUp() override {
    DayDb::SetUp();
    clock->set_system_now(local_noon());
    state->pool->set(pool_);
    state->audit_sender->set(audit_tx);
    // Ayşe teaches Bora at 10:00; Ayşe is on time, Bora seven minutes late.
    one_lesson("10:00", "Ayşe", "Bora", {"09:55", "10:45", "10:07:30", "10:50"});
  }
  void TearDown() override { rt.shutdown(); }

  nlohmann::json ok(const std::string& name, nlohmann::json args) {
    auto r = call_command(app, name, std::move(args));
    if (!r) throw std::runtime_error(name + ": " + r.error().text());
    return nlohmann::json::parse(*r);
  }
  std::optional<audit::AuditEntry> next_audit() {
    std::optional<audit::AuditEntry> got;
    eventually([&] {
      if (auto e = audit_rx.try_recv()) got = std::move(*e);
      return got.has_value();
    });
    return got;
  }

  runtime::Runtime rt{2};
  std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
  std::shared_ptr<core::AppState> state = std::make_shared<core::AppState>();
  std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
  core::AppHandle app{state, shell, rt.executor(), clock};
  decltype(runtime::unbounded_channel<audit::AuditEntry>()) channel = runtime::unbounded_channel<audit::AuditEntry>();
  decltype(channel.first)& audit_tx = channel.first;
  decltype(channel.second)& audit_rx = channel.second;
};

TEST_F(ReportCommands, DetailAndReport) {
  auto student = ok("get_person_session_detail",
                    {{"role", "student"}, {"zuvUuid", "s1"}, {"startDate", "2025-03-10"}, {"endDate", "2025-03-10"}});
  ASSERT_EQ(student["lessons"].size(), 1u);
  EXPECT_EQ(student["lessons"][0]["status"], "late");
  EXPECT_EQ(student["lessons"][0]["delay_minutes"], 7);
  EXPECT_EQ(student["lessons"][0]["co_late"], nlohmann::json::array());
  auto educator = ok("get_person_session_detail",
                     {{"role", "educator"}, {"zuvUuid", "e1"}, {"startDate", "2025-03-10"}, {"endDate", "2025-03-10"}});
  EXPECT_EQ(educator["lessons"][0]["status"], "on_time");
  EXPECT_EQ(educator["lessons"][0]["co_late"], (nlohmann::json::parse(R"([{"display_name":"Bora","delay_minutes":7}])")));
  auto report = ok("compute_session_report", {{"startDate", "2025-03-10"}, {"endDate", "2025-03-10"}});
  EXPECT_EQ(report["students"][0]["individual"]["late"], 1);
  auto missing = call_command(app, "compute_session_report", {{"startDate", "2025-03-10"}});
  EXPECT_FALSE(missing);
}

TEST_F(ReportCommands, ExportsWriteTheFileAndAuditOnlyOnSuccess) {
  auto dest = (dir_ / "r.xlsx").string();
  EXPECT_EQ(ok("export_session_report_xlsx", {{"startDate", "2025-03-10"}, {"endDate", "2025-03-10"}, {"destPath", dest}}),
            nullptr);
  auto entry = next_audit();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->event, "session_report.xlsx");
  EXPECT_EQ(entry->data.dump(), R"({"dest_filename":"r.xlsx","educator_row_count":1,"end_date":"2025-03-10",)"
                                R"("start_date":"2025-03-10","student_row_count":1})");

  auto refused = call_command(app, "export_session_report_xlsx",
                              {{"startDate", "2025-03-10"}, {"endDate", "2025-03-10"}, {"destPath", "r2.xlsx"}});
  EXPECT_FALSE(refused);
  EXPECT_FALSE(std::filesystem::exists("r2.xlsx"));

  auto activities = (dir_ / "a.xlsx").string();
  auto count = ok("export_xlsx", {{"destPath", activities}, {"filter", {{"individualType", 1}, {"search", "bo"}}}});
  EXPECT_EQ(count, 2);
  entry = next_audit();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->event, "export.xlsx");
  EXPECT_EQ(entry->data.dump(), R"({"activity_type":null,"dest_filename":"a.xlsx","end_date":null,)"
                                R"("individual_type":1,"individual_uuid":null,"is_matched_manually":null,)"
                                R"("row_count":2,"start_date":null})");
  EXPECT_TRUE(std::filesystem::exists(activities));

  // A failed export (a folder that does not exist) records nothing.
  auto failed = call_command(app, "export_xlsx", {{"destPath", (dir_ / "yok" / "a.xlsx").string()}, {"filter", nlohmann::json::object()}});
  EXPECT_FALSE(failed);
  auto null_filter = call_command(app, "export_xlsx", {{"destPath", activities}, {"filter", nullptr}});
  EXPECT_FALSE(null_filter);
  EXPECT_FALSE(next_audit());
}

// A name stored as bytes that are not UTF-8 (a file written by another program) is shown with
// U+FFFD: the day, the comparison, the reports and the exports that touch the person all answer.
TEST_F(ReportCommands, AnUndecodableStoredNameIsShownWithReplacementCharacters) {
  exec("UPDATE individuals SET full_name = CAST(x'426FFE7261' AS TEXT) WHERE uuid = 's1'");
  const std::string shown = "Bo\xEF\xBF\xBDra";
  const auto range = nlohmann::json{{"startDate", "2025-03-10"}, {"endDate", "2025-03-10"}};
  struct Case {
    std::string command;
    nlohmann::json args;
    bool shows_name;  // whether the answer carries the name
  };
  const Case cases[] = {
      {"compute_actual_plans_for_date", {{"date", "2025-03-10"}}, true},
      {"compute_comparison_for_date", {{"date", "2025-03-10"}}, true},
      {"compute_session_report", range, true},
      {"get_person_session_detail",
       {{"role", "educator"}, {"zuvUuid", "e1"}, {"startDate", "2025-03-10"}, {"endDate", "2025-03-10"}}, true},
      {"get_person_session_detail",
       {{"role", "student"}, {"zuvUuid", "s1"}, {"startDate", "2025-03-10"}, {"endDate", "2025-03-10"}}, false},
      {"export_session_report_xlsx",
       {{"startDate", "2025-03-10"}, {"endDate", "2025-03-10"}, {"destPath", (dir_ / "r.xlsx").string()}}, false},
      {"export_xlsx", {{"destPath", (dir_ / "a.xlsx").string()}, {"filter", nlohmann::json::object()}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    auto r = call_command(app, c.command, c.args);
    ASSERT_TRUE(r) << r.error().text();
    if (c.shows_name) {
      EXPECT_NE(r->find(shown), std::string::npos) << *r;
    }
  }
  EXPECT_TRUE(std::filesystem::exists(dir_ / "r.xlsx"));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "a.xlsx"));
  // The stored bytes stay as they were: reading never rewrites them.
  EXPECT_EQ(value<std::string>("SELECT hex(full_name) FROM individuals WHERE uuid = 's1'"), "426FFE7261");
}

}  // namespace
}  // namespace quorel::test
