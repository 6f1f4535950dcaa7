// The BKDS routes over loopback HTTP: the stored session, the comparison on the direct path
// against the loopback BKDS, and its workbook.
#include "bkds/compare.hpp"
#include "audit/entry.hpp"
#include "core/app.hpp"
#include "fakes/fake_shell.hpp"
#include "support/commands.hpp"
#include "db/log_capture.hpp"
#include "fakes/bkds_server.hpp"
#include "fakes/zuv_server.hpp"
#include "support/db.hpp"
#include "support/xlsx.hpp"
#include "util/calendar.hpp"
#include "wire/text.hpp"
#include "zuv/client.hpp"
#include "web_api/signed_in_fixture.hpp"

#include <cstdio>
#include <fstream>

namespace quorel::test {
namespace {

class BkdsApi : public SignedInWebTest {
 protected:
  net::HttpResponse call(const std::string& route, std::string body = "{}") {
    return post_json("/api/" + route, std::move(body), {{"Cookie", cookie}});
  }
  void activity(const std::string& person, const std::string& time) {
    exec("INSERT OR IGNORE INTO individuals (uuid, full_name, individual_type) VALUES (?1, 'Ad', 1)", person);
    exec("INSERT INTO activities (uuid, individual_uuid, activity_type, activity_time, server_created_at, "
         "server_updated_at) VALUES (?1, ?2, 'entry', ?3, ?3, ?3)",
         "a" + std::to_string(++n), person, time);
  }
  fakes::FakeBkdsServer bkds;
  ScopedEnv api_url{"QUOREL_BKDS_API_URL", bkds.api_url()};
  ScopedEnv site_url{"QUOREL_BKDS_SITE_URL", bkds.site_url()};
  int n = 0;
};

TEST_F(BkdsApi, StoresReportsAndClearsTheSession) {
  auto rx = events_.subscribe();
  auto r = call("bkds_session_status");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"has_token":false,"obtained_at":null})");
  EXPECT_EQ(call("bkds_store_session", R"({"refresh_token":" \t "})").body, R"({"error":"invalid_body"})");
  EXPECT_FALSE(rx.try_recv());

  r = call("bkds_store_session", R"({"refresh_token":" gizli-token-1 "})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"ok":true})");
  EXPECT_EQ(value<std::int64_t>("SELECT length(refresh_token_nonce) FROM bkds_session"), 12);
  EXPECT_EQ(value<std::int64_t>("SELECT instr(refresh_token_cipher, 'gizli') FROM bkds_session"), 0);
  // Sealed with its blanks, as received.
  EXPECT_EQ(*bkds::load_bkds_refresh_token(*pool_, state_->master_key), std::optional<std::string>(" gizli-token-1 "));
  auto e = rx.try_recv();
  ASSERT_TRUE(e);
  EXPECT_EQ(core::event_name(*e), "external_session_changed");
  EXPECT_EQ(audited(), std::vector<std::string>{"bkds.session_stored={}"});

  r = call("bkds_session_status");
  auto status = nlohmann::json::parse(r.body);
  EXPECT_EQ(status["has_token"], true);
  EXPECT_TRUE(status["obtained_at"].get<std::string>().ends_with("+00:00")) << r.body;

  EXPECT_EQ(call("bkds_clear_session").body, R"({"ok":true})");
  EXPECT_EQ(call("bkds_clear_session").body, R"({"ok":true})");
  EXPECT_EQ(call("bkds_session_status").body, R"({"has_token":false,"obtained_at":null})");
  EXPECT_EQ(post_json("/api/bkds_session_status", "{}").status, 401);
}

TEST_F(BkdsApi, RunsTheComparisonOnTheDirectPathAndExportsIt) {
  // Dates are checked before the token; without a token the answer asks for a sign-in.
  auto r = call("bkds_run_comparison", R"({"start_date":"2026-02-30","end_date":"2026-03-02"})");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, R"({"error":"invalid_dates"})");
  r = call("bkds_run_comparison", R"({"start_date":"2026-03-02","end_date":"2026-03-08"})");
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.body, R"({"error":"needs_login"})");

  activity("p-1", "2026-03-02T08:00:00+03:00");
  activity("p-1", "2026-03-02T15:00:00+03:00");
  activity("p-2", "2026-03-04T08:00:00+03:00");
  activity("p-2", "2026-03-04T15:00:00+03:00");
  activity("p-3", "2026-03-05T08:00:00+03:00");
  activity("p-3", "2026-03-05T15:00:00+03:00");
  bkds.add_rows({{"p-2", "P** İ**", "", 2, "2026-03-04T08:30:00+03:00", "2026-03-04T15:00:00+03:00", 1},
                 {"p-3", "Ü** Ç**", "", 1, "2026-03-05T08:00:00+03:00", "2026-03-05T15:00:00+03:00", 1}});
  ASSERT_EQ(call("bkds_store_session", R"({"refresh_token":"ref-1"})").status, 200);

  auto rx = events_.subscribe();
  r = call("bkds_run_comparison", R"({"start_date":"2026-3-2","end_date":"2026-03-08"})");
  ASSERT_EQ(r.status, 200) << r.body;
  auto report = nlohmann::json::parse(r.body);
  EXPECT_EQ(report["range_start"], "2026-03-02");
  EXPECT_EQ(report["range_end"], "2026-03-08");
  EXPECT_EQ(report["checked_person_days"], 3);
  ASSERT_EQ(report["rows"].size(), 2u);
  EXPECT_EQ(report["rows"][0]["individual_uuid"], "p-1");
  EXPECT_EQ(report["rows"][0]["status"], "missing_in_bkds");
  EXPECT_EQ(report["rows"][1]["individual_uuid"], "p-2");
  EXPECT_EQ(report["rows"][1]["status"], "bkds_shorter");
  // The rotated token replaced the stored one; the old one is gone for good.
  EXPECT_EQ(*bkds::load_bkds_refresh_token(*pool_, state_->master_key), std::optional<std::string>("ref-2"));
  std::vector<std::string> phases;
  while (auto e = rx.try_recv()) {
    if (core::event_name(*e) != "bkds_compare_progress") continue;
    phases.push_back(std::get<core::event::BkdsCompareProgress>(*e).value.value("phase", ""));
  }
  ASSERT_EQ(phases.size(), 9u);  // checking, seven days, comparing
  EXPECT_EQ(phases.front(), "checking");
  EXPECT_EQ(phases.back(), "comparing");
  auto events = audited();
  ASSERT_FALSE(events.empty());
  // The date texts as sent, not reformatted.
  EXPECT_EQ(events.back(), R"(bkds.run_comparison={"end":"2026-03-08","start":"2026-3-2"})");

  // The workbook of the same report.
  auto x = call("bkds_export_report", nlohmann::json{{"report", report}}.dump());
  ASSERT_EQ(x.status, 200) << x.body;
  EXPECT_EQ(x.header("Content-Type"), "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  EXPECT_EQ(x.header("Content-Disposition"), "attachment; filename=\"bkds-fark-raporu.xlsx\"");
  auto file = dir_ / "indirilen.xlsx";
  { std::ofstream(file, std::ios::binary) << x.body; }
  std::string cmd = "/usr/bin/python3 -c \"import sys,openpyxl; print(openpyxl.load_workbook(sys.argv[1]).active.max_row)\" '" +
                    file.string() + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[64] = {};
  ASSERT_NE(std::fgets(buf, sizeof buf, p), nullptr);
  EXPECT_EQ(::pclose(p), 0);
  EXPECT_EQ(std::string(buf), "3\n");  // the header and a row per report row

  auto refused = call("bkds_export_report", R"({"report":{"rows":[{"status":"other"}]}})");
  EXPECT_EQ(refused.status, 422);
}

// The report's range and stamp are texts the interface hands back as it received them: a report
// whose texts are no dates is written all the same, on the web and by the desktop command, into
// the same workbook.
TEST_F(BkdsApi, AReportIsWrittenWhateverItsRangeAndStampHold) {
  auto desktop = std::make_shared<core::AppState>();
  core::AppHandle app{desktop, std::make_shared<FakeShell>(), rt_->executor(), clock_};
  const nlohmann::json row{{"day", "2026-03-02"}, {"individual_uuid", "p-1"}, {"individual_type", nullptr},
                           {"full_name_masked", ""}, {"zuv_first", "2026-03-02T08:00:00+03:00"},
                           {"zuv_last", "2026-03-02T15:00:00+03:00"}, {"bkds_first", nullptr}, {"bkds_last", nullptr},
                           {"zuv_activity_count", 2}, {"bkds_session_count", nullptr}, {"status", "missing_in_bkds"}};
  struct Case {
    std::string range_start, range_end, generated_at;
  };
  const Case cases[] = {
      {"2026-03-02", "2026-03-08", "2026-03-10T00:00:00+00:00"},
      {"02.03.2026", "2026-02-30", "2026-03-10T00:00:00"},
      {"", "bugün", "dün"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range_start + " " + c.range_end + " " + c.generated_at);
    const nlohmann::json report{{"rows", {row}}, {"checked_person_days", 1}, {"problem_count", 1},
                                {"range_start", c.range_start}, {"range_end", c.range_end},
                                {"generated_at", c.generated_at}};
    auto web = call("bkds_export_report", nlohmann::json{{"report", report}}.dump());
    ASSERT_EQ(web.status, 200) << web.body;
    EXPECT_EQ(web.header("Content-Type"), "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
    const auto dest = dir_ / ("komut-" + std::to_string(++n) + ".xlsx");
    auto desk = call_command(app, "bkds_export_report", {{"report", report}, {"destPath", dest.string()}});
    ASSERT_TRUE(desk) << desk.error().text();
    EXPECT_EQ(*desk, "null");
    // The same workbook, but for the time it was made, which may fall a second apart.
    const auto web_file = dir_ / ("web-" + std::to_string(n) + ".xlsx");
    std::ofstream(web_file, std::ios::binary) << web.body;
    EXPECT_EQ(xlsx_content_parts(dest), xlsx_content_parts(web_file));
  }
}

TEST_F(BkdsApi, RefusedTokenAndServerFailures) {
  ASSERT_EQ(call("bkds_store_session", R"({"refresh_token":"not-known"})").status, 200);
  auto r = call("bkds_run_comparison", R"({"start_date":"2026-03-02","end_date":"2026-03-02"})");
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.body, R"({"error":"needs_login"})");
  // The refused token stays stored.
  EXPECT_EQ(*bkds::load_bkds_refresh_token(*pool_, state_->master_key), std::optional<std::string>("not-known"));

  ASSERT_EQ(call("bkds_store_session", R"({"refresh_token":"ref-1"})").status, 200);
  bkds.set_daily_status(404);
  LogCapture logs("debug");
  r = call("bkds_run_comparison", R"({"start_date":"2026-03-02","end_date":"2026-03-02"})");
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.body, R"({"error":"BKDS API error (HTTP 404): {\"detail\":\"yok\"}"})");
  // The rotated token was kept although the run failed, and never reached the log.
  EXPECT_EQ(*bkds::load_bkds_refresh_token(*pool_, state_->master_key), std::optional<std::string>("ref-2"));
  EXPECT_EQ(logs.count("ref-2"), 0u);
  for (const auto& a : audited()) EXPECT_FALSE(a.starts_with("bkds.run_comparison")) << a;
}

}  // namespace
}  // namespace quorel::test

namespace quorel::test {
namespace {

class BkdsPeopleApi : public BkdsApi {
 protected:
  void install_zuv(std::vector<db::Individual> people) {
    zuv.set_individuals(std::move(people));
    auto made = zuv::ApiClient::create(zuv.base_url());
    ASSERT_TRUE(made) << made.error();
    made->set_credentials(zuv.username(), zuv.password());
    state_->api_client->set(std::make_shared<zuv::ApiClient>(std::move(*made)));
  }
  fakes::FakeZuvServer zuv;
};

TEST_F(BkdsPeopleApi, FillsNamelessPeopleAndListsThoseZuvLacks) {
  EXPECT_EQ(call("bkds_fetch_individuals").status, 503);
  install_zuv({person_record("named", "Zuv Adı"), person_record("nameless", "")});
  EXPECT_EQ(call("bkds_fetch_individuals").body, R"({"error":"needs_login"})");
  ASSERT_EQ(call("bkds_store_session", R"({"refresh_token":"ref-1"})").status, 200);

  // Known only by activities: a blank name, and a local person with a blank name.
  exec("INSERT INTO individuals (uuid, full_name, identity_number) VALUES ('nameless', '  ', '9****')");
  exec("INSERT INTO individuals (uuid, full_name) VALUES ('named', 'Yerel Ad')");
  exec("INSERT INTO individuals (uuid, full_name, source) VALUES ('mine', '', 'local')");
  auto today = util::date_text(util::local_date(std::chrono::time_point_cast<std::chrono::nanoseconds>(clock_->system_now())));
  auto at = today + "T08:00:00+03:00";
  bkds.add_rows({{"nameless", "N** L**", "1*******9", 2, at, "", 1},
                 {"named", "B** A**", "", 1, at, "", 1},
                 {"mine", "M** N**", "", 1, at, "", 1},
                 {"new-one", "Y** K**", "2*******0", 1, at, "", 1},
                 {"blank", "   ", "", 1, at, "", 1},
                 {"nameless", "twice", "", 1, at, "", 1}});
  auto rx = events_.subscribe();
  auto r = call("bkds_fetch_individuals");
  ASSERT_EQ(r.status, 200) << r.body;
  auto report = nlohmann::json::parse(r.body);
  EXPECT_EQ(report["total"], 5);
  EXPECT_EQ(report["resolved_count"], 3);  // nameless, mine (counted, left alone), new-one
  EXPECT_EQ(report["missing_in_zuv"], 3);
  std::vector<std::string> order;
  for (const auto& row : report["rows"]) order.push_back(row["uuid"]);
  EXPECT_EQ(order, (std::vector<std::string>{"mine", "new-one", "nameless", "blank", "named"}));
  EXPECT_EQ(report["range_end"], today);
  EXPECT_EQ(value<std::string>("SELECT full_name FROM individuals WHERE uuid = 'nameless'"), "N** L**");
  // An identity number we hold is kept; the type is taken where ours is missing.
  EXPECT_EQ(value<std::string>("SELECT identity_number FROM individuals WHERE uuid = 'nameless'"), "9****");
  EXPECT_EQ(value<std::string>("SELECT full_name FROM individuals WHERE uuid = 'named'"), "Yerel Ad");
  EXPECT_EQ(value<std::string>("SELECT full_name FROM individuals WHERE uuid = 'mine'"), "");
  EXPECT_EQ(value<std::string>("SELECT identity_number FROM individuals WHERE uuid = 'new-one'"), "2*******0");
  EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM individuals WHERE uuid = 'blank'"), 0);
  EXPECT_EQ(*bkds::load_bkds_refresh_token(*pool_, state_->master_key), std::optional<std::string>("ref-2"));
  std::vector<std::string> seen;
  while (auto e = rx.try_recv()) {
    if (core::event_name(*e) == "individuals_synced") seen.push_back("synced=" + core::event_payload(*e).dump());
    if (core::event_name(*e) == "bkds_individuals_progress")
      seen.push_back(std::get<core::event::BkdsIndividualsProgress>(*e).value.value("phase", ""));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"zuv_list", "checking", "fetching", "comparing", "synced=3"}));
  auto events = audited();
  ASSERT_FALSE(events.empty());
  nlohmann::json details{{"total", 5}, {"missing_in_zuv", 3}, {"resolved", 3},
                         {"range_start", report["range_start"]}, {"range_end", today}};
  EXPECT_EQ(events.back(), "bkds.fetch_individuals=" + details.dump());
}

TEST_F(BkdsPeopleApi, RetriesServerErrorsButNotMissingPages) {
  install_zuv({});
  ASSERT_EQ(call("bkds_store_session", R"({"refresh_token":"ref-1"})").status, 200);
  bkds.set_daily_status(404);
  auto r = call("bkds_fetch_individuals");
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.body, R"({"error":"BKDS API error (HTTP 404): {\"detail\":\"yok\"}"})");
  // One read by the call that reuses the token and one by the full call: a 404 is never read again
  // within a call.
  EXPECT_EQ(bkds.daily_calls(), 2);
}

// The stored token is reused first; whatever goes wrong, one full call decides, going on from the
// token BKDS rotated in the meantime (it retires the one it replaced).
TEST_F(BkdsPeopleApi, AFailedReuseIsDroppedAndTheFullCallDecides) {
  install_zuv({person_record("named", "Zuv Adı")});
  auto today = util::date_text(util::local_date(std::chrono::time_point_cast<std::chrono::nanoseconds>(clock_->system_now())));
  bkds.add_rows({{"nameless", "N** L**", "1*******9", 2, today + "T08:00:00+03:00", "", 1}});
  struct Case {
    std::string name;
    std::function<void()> fail_once;
    std::vector<std::string> tokens_seen;
    std::vector<std::string> phases;
  };
  const std::vector<Case> cases{
      {"refresh answers 503", [&] { bkds.set_refresh_failures(1, 503); }, {"ref-1", "ref-1"},
       {"zuv_list", "checking", "fetching", "comparing", "synced=1"}},
      {"daily activity answers 404 after the rotation", [&] { bkds.set_daily_failures(1, 404); }, {"ref-2", "ref-3"},
       {"zuv_list", "checking", "fetching", "fetching", "comparing"}},
  };
  ASSERT_EQ(call("bkds_store_session", R"({"refresh_token":"ref-1"})").status, 200);
  std::size_t seen_before = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    audited();
    c.fail_once();
    auto rx = events_.subscribe();
    auto r = call("bkds_fetch_individuals");
    ASSERT_EQ(r.status, 200) << r.body;
    auto tokens = bkds.tokens_seen();
    EXPECT_EQ(std::vector<std::string>(tokens.begin() + static_cast<std::ptrdiff_t>(seen_before), tokens.end()),
              c.tokens_seen);
    seen_before = tokens.size();
    EXPECT_EQ(*bkds::load_bkds_refresh_token(*pool_, state_->master_key),
              std::optional<std::string>(bkds.current_refresh_token()));
    std::vector<std::string> seen;
    while (auto e = rx.try_recv()) {
      if (core::event_name(*e) == "individuals_synced") seen.push_back("synced=" + core::event_payload(*e).dump());
      if (core::event_name(*e) == "bkds_individuals_progress")
        seen.push_back(std::get<core::event::BkdsIndividualsProgress>(*e).value.value("phase", ""));
    }
    EXPECT_EQ(seen, c.phases);
    auto report = nlohmann::json::parse(r.body);
    EXPECT_EQ(report["total"], 1);
    auto events = audited();
    ASSERT_EQ(events.size(), 1u);
    nlohmann::json details{{"total", 1},
                           {"missing_in_zuv", 1},
                           {"resolved", report["resolved_count"]},
                           {"range_start", report["range_start"]},
                           {"range_end", today}};
    EXPECT_EQ(events[0], "bkds.fetch_individuals=" + details.dump());
  }
}

TEST_F(BkdsPeopleApi, BothCallsRefusedNeedASignInAndKeepTheToken) {
  install_zuv({});
  ASSERT_EQ(call("bkds_store_session", R"({"refresh_token":"ref-1"})").status, 200);
  audited();
  bkds.set_refresh_refused(true);
  auto r = call("bkds_fetch_individuals");
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.body, R"({"error":"needs_login"})");
  EXPECT_EQ(bkds.refresh_calls(), 2);
  EXPECT_EQ(*bkds::load_bkds_refresh_token(*pool_, state_->master_key), std::optional<std::string>("ref-1"));
  EXPECT_TRUE(audited().empty());
}

}  // namespace
}  // namespace quorel::test
