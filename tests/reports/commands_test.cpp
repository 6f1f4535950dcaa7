// The report commands as the shell calls them, over a real database: answers, files and audits.
#include "audit/entry.hpp"
#include "commands/client.hpp"
#include "comparison/fixture.hpp"
#include "core/app.hpp"
#include "desktop/ipc_bridge.hpp"
#include "fakes/fake_shell.hpp"
#include "net/http_client.hpp"
#include "platform/file_write.hpp"
#include "reports/export.hpp"
#include "runtime/runtime.hpp"
#include "support/commands.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <functional>
#include <thread>

namespace quorel::test {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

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

// A destination that cannot be written as named (a NUL byte, which the system would read as the
// path's end) is refused by every door that writes an export, before anything is opened, with
// the text the exports answer for it; the old file it would have hit stays as it was.
TEST_F(ReportCommands, ADestinationHoldingANulIsRefusedAtEveryDoor) {
  auto bridge = desktop::IpcBridge::start(app, 0, dir_ / "bridge");
  ASSERT_TRUE(bridge) << bridge.error();
  const auto token = read_file((*bridge)->token_file());
  net::HttpClient http;
  // The answer through the bridge's route, as the desktop UI in a browser sends it.
  const auto by_route = [&](const std::string& command, const nlohmann::json& args) -> std::optional<std::string> {
    net::HttpRequest req;
    req.method = "POST";
    req.url = "http://127.0.0.1:" + std::to_string((*bridge)->port()) + "/__ipc/invoke";
    req.headers = {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}};
    req.body = nlohmann::json{{"command", command}, {"args", args}}.dump();
    auto r = http.send(req);
    if (!r) throw std::runtime_error(r.error().message);
    if (r->status == 200) return std::nullopt;
    EXPECT_EQ(r->status, 422) << r->body;
    return nlohmann::json::parse(r->body).at("error").get<std::string>();
  };
  const auto by_command = [&](const std::string& command, const nlohmann::json& args) -> std::optional<std::string> {
    auto r = call_command(app, command, args);
    if (r) return std::nullopt;
    return r.error().text();
  };
  const auto text_of = [](const std::expected<void, std::string>& r) { return r ? std::nullopt : std::optional(r.error()); };
  const nlohmann::json range{{"startDate", "2025-03-10"}, {"endDate", "2025-03-10"}};
  const nlohmann::json bkds_report{{"rows", nlohmann::json::array()}, {"checked_person_days", 0}, {"problem_count", 0},
                                   {"range_start", "2025-03-10"}, {"range_end", "2025-03-10"},
                                   {"generated_at", "2025-03-10T12:00:00+03:00"}};
  using Door = std::function<std::optional<std::string>(const std::string&)>;
  const auto with_dest = [](nlohmann::json args, const std::string& dest) {
    args["destPath"] = dest;
    return args;
  };
  struct Named {
    std::string name;
    Door write;
    std::string prefix;  // before the system's text in the door's refusal
  };
  const std::vector<Named> doors = {
      {"export_xlsx, the desktop command",
       [&](const std::string& d) { return by_command("export_xlsx", with_dest({{"filter", nlohmann::json::object()}}, d)); }, ""},
      {"export_xlsx, the bridge's route",
       [&](const std::string& d) { return by_route("export_xlsx", with_dest({{"filter", nlohmann::json::object()}}, d)); }, ""},
      {"export_session_report_xlsx, the desktop command",
       [&](const std::string& d) { return by_command("export_session_report_xlsx", with_dest(range, d)); }, ""},
      {"export_session_report_xlsx, the bridge's route",
       [&](const std::string& d) { return by_route("export_session_report_xlsx", with_dest(range, d)); }, ""},
      {"bkds_export_report, the desktop command",
       [&](const std::string& d) { return by_command("bkds_export_report", with_dest({{"report", bkds_report}}, d)); }, ""},
      {"bkds_export_report, the bridge's route",
       [&](const std::string& d) { return by_route("bkds_export_report", with_dest({{"report", bkds_report}}, d)); }, ""},
      {"the client mode's export", [&](const std::string& d) { return text_of(commands::write_export_file(d, "PK bytes")); },
       "write_failed: "},
      {"the exports' writer", [&](const std::string& d) { return text_of(reports::replace_file(d, "PK bytes")); }, ""},
  };
  struct Case {
    const char* name;
    std::string dest;  // below the case's folder
    bool written;
  };
  const Case cases[] = {
      {"a NUL in the name", "keep.xlsx\0.txt"s, false},
      {"a NUL in the folder's part", "sub\0/keep.xlsx"s, false},
      {"an ordinary name", "sub/new.xlsx", true},
  };
  int n = 0;
  for (const auto& door : doors) {
    for (const auto& c : cases) {
      SCOPED_TRACE(door.name + ": " + c.name);
      const auto folder = dir_ / ("door-" + std::to_string(++n));
      std::filesystem::create_directories(folder / "sub");
      std::ofstream(folder / "keep.xlsx") << "old";
      const auto refused = door.write(folder.string() + "/" + c.dest);
      EXPECT_TRUE(read_file(folder / "keep.xlsx") == "old") << "keep.xlsx was written over";
      std::vector<std::string> in_sub;
      for (const auto& e : std::filesystem::directory_iterator(folder / "sub")) in_sub.push_back(e.path().filename());
      std::size_t in_folder = 0;
      for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++in_folder;
      EXPECT_EQ(in_folder, 2u) << "only keep.xlsx and sub";
      if (!c.written) {
        EXPECT_EQ(refused, door.prefix + "Invalid argument");
        EXPECT_EQ(in_sub, std::vector<std::string>{});
        continue;
      }
      EXPECT_EQ(refused, std::nullopt);
      EXPECT_EQ(in_sub, std::vector<std::string>{"new.xlsx"});
      EXPECT_EQ(read_file(folder / "sub" / "new.xlsx").substr(0, 2), "PK");
    }
  }
}

}  // namespace
}  // namespace quorel::test
