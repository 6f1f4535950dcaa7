// The comparison over a real database and the loopback BKDS: which person-days become rows, in
// which order, with what, and the workbook of the report read back by openpyxl.
#include "bkds/compare.hpp"
#include "bkds/export.hpp"
#include "bkds/individuals.hpp"
#include "fakes/bkds_server.hpp"
#include "support/db.hpp"
#include "support/test_support.hpp"
#include "wire/json.hpp"
#include "util/calendar.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>

namespace quorel {
namespace {

using namespace std::chrono;

class BkdsCompare : public ::testing::Test {
 protected:
  void SetUp() override { pool_ = test::open_migrated_pool(dir_ / "q.db"); }

  void person(const std::string& uuid) {
    auto r = pool_->execute("INSERT INTO individuals (uuid, full_name, individual_type) VALUES (?1, ?2, 1)", uuid,
                            "Kişi " + uuid);
    ASSERT_TRUE(r) << r.error();
  }
  void activity(const std::string& person, const std::string& time) {
    auto r = pool_->execute(
        "INSERT INTO activities (uuid, individual_uuid, activity_type, activity_time, server_created_at, "
        "server_updated_at) VALUES (?1, ?2, 'entry', ?3, ?3, ?3)",
        "a" + std::to_string(++n_), person, time);
    ASSERT_TRUE(r) << r.error();
  }

  std::expected<bkds::BkdsCompareReport, bkds::BkdsFailure> compare(const std::string& first, const std::string& last,
                                                                   std::vector<nlohmann::json>* events = nullptr) {
    auto t = bkds::bkds_transport_defaults(server_.site_url());
    auto session = bkds::bkds_session_step(*t, server_.api_url(), server_.current_refresh_token());
    if (!session) return std::unexpected(bkds::BkdsFailure(session.error().text()));
    auto progress = [events](nlohmann::json v) {
      if (events) events->push_back(std::move(v));
    };
    return bkds::compare_with_bkds(*session->client, session->institution, *pool_, *util::parse_date_checked(first),
                                   *util::parse_date_checked(last), progress, false, sys_days{2026y / March / 10});
  }

  test::TempDir dir_;
  std::shared_ptr<db::Pool> pool_;
  fakes::FakeBkdsServer server_;
  int n_ = 0;
};

TEST_F(BkdsCompare, ListsMissingAndShorterPersonDays) {
  for (auto p : {"p-missing", "p-late", "p-noexit", "p-early", "p-fine", "p-brief"}) person(p);
  // 2 March (UTC+03:00): each spans 08:00 to 16:00 except the brief one.
  for (auto p : {"p-missing", "p-late", "p-noexit", "p-early", "p-fine"}) {
    activity(p, "2026-03-02T08:00:00+03:00");
    activity(p, "2026-03-02T12:00:00+03:00");
    activity(p, "2026-03-02T13:00:00Z");  // 16:00 at +03:00
  }
  activity("p-brief", "2026-03-02T09:00:00+03:00");
  activity("p-brief", "2026-03-02T09:09:59+03:00");  // under 600 s: counted, not examined
  // The evening of 2 March in UTC is already 3 March here.
  activity("p-missing", "2026-03-02T21:30:00Z");
  activity("p-missing", "2026-03-02T22:30:00Z");
  server_.add_rows({
      {"p-late", "L** K**", "", 2, "2026-03-02T08:01:01+03:00", "2026-03-02T16:00:00+03:00", 1},
      {"p-noexit", "N** E**", "", 1, "2026-03-02T08:00:00+03:00", "", 1},
      {"p-early", "E** A**", "", 1, "2026-03-02T04:59:00Z", "2026-03-02T15:58:59+03:00", 3},
      {"p-fine", "F** I**", "", 1, "2026-03-02T08:01:00+03:00", "2026-03-02T15:59:00+03:00", 1},
      {"p-brief", "B** R**", "", 1, "2026-03-02T09:05:00+03:00", "", 1},
  });
  std::vector<nlohmann::json> events;
  auto report = compare("2026-03-02", "2026-03-03", &events);
  ASSERT_TRUE(report) << bkds::failure_text(report.error());
  EXPECT_EQ(report->checked_person_days, 7);  // six on the 2nd, one on the 3rd
  EXPECT_EQ(report->problem_count, 5);
  EXPECT_EQ(report->range_start.text(), "2026-03-02");
  EXPECT_EQ(report->range_end.text(), "2026-03-03");
  EXPECT_EQ(report->generated_at.text(), "2026-03-10T00:00:00+00:00");
  std::vector<std::string> keys;
  for (const auto& r : report->rows) keys.push_back(r.day.text() + " " + r.individual_uuid + " " + std::string(wire_text(r.status)));
  EXPECT_EQ(keys, (std::vector<std::string>{"2026-03-02 p-early bkds_shorter", "2026-03-02 p-late bkds_shorter",
                                            "2026-03-02 p-missing missing_in_bkds", "2026-03-02 p-noexit bkds_shorter",
                                            "2026-03-03 p-missing missing_in_bkds"}));
  const auto& early = report->rows[0];
  EXPECT_EQ(early.full_name_masked, "E** A**");
  EXPECT_EQ(early.bkds_first, "2026-03-02T07:59:00+03:00");
  EXPECT_EQ(early.bkds_session_count, 3);
  EXPECT_EQ(early.zuv_last, "2026-03-02T16:00:00+03:00");
  EXPECT_EQ(early.zuv_activity_count, 3);
  const auto& missing = report->rows[2];
  EXPECT_EQ(wire::write(missing),
            R"({"day":"2026-03-02","individual_uuid":"p-missing","individual_type":null,"full_name_masked":"",)"
            R"("zuv_first":"2026-03-02T08:00:00+03:00","zuv_last":"2026-03-02T16:00:00+03:00","bkds_first":null,)"
            R"("bkds_last":null,"zuv_activity_count":3,"bkds_session_count":null,"status":"missing_in_bkds"})");
  EXPECT_FALSE(report->rows[3].bkds_last.has_value());
  // One BKDS read a day, then the comparing phase.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].dump(), R"({"day":"2026-03-02","index":1,"phase":"fetching","total":2})");
  EXPECT_EQ(events[1].dump(), R"({"day":"2026-03-03","index":2,"phase":"fetching","total":2})");
  EXPECT_EQ(events[2].dump(), R"({"phase":"comparing"})");
}

TEST_F(BkdsCompare, RefusedSessionMidwayAsksForSignIn) {
  person("p");
  activity("p", "2026-03-02T08:00:00+03:00");
  auto t = bkds::bkds_transport_defaults(server_.site_url());
  auto session = bkds::bkds_session_step(*t, server_.api_url(), "ref-1");
  ASSERT_TRUE(session);
  // Another sign-in elsewhere rotated the token: the access token we hold is no longer valid.
  auto other = bkds::bkds_session_step(*t, server_.api_url(), session->client->refresh_token());
  ASSERT_TRUE(other);
  auto report = bkds::compare_with_bkds(*session->client, session->institution, *pool_, 2026y / March / 2,
                                        2026y / March / 2, nullptr, false, sys_days{2026y / March / 10});
  ASSERT_FALSE(report);
  EXPECT_TRUE(std::holds_alternative<bkds::NeedsLogin>(report.error()));
}

// The cells of the workbook's first sheet, each row as a list, read by openpyxl.
std::vector<nlohmann::json> read_workbook(const std::filesystem::path& file) {
  std::string cmd = "/usr/bin/python3 -c \"import json,sys,openpyxl; ws=openpyxl.load_workbook(sys.argv[1]).active; "
                    "[print(json.dumps([[c.value, c.data_type] for c in r], ensure_ascii=False)) for r in ws.iter_rows()]\" '" +
                    file.string() + "'";
  std::vector<nlohmann::json> rows;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return rows;
  char buf[8192];
  std::string line;
  while (std::fgets(buf, sizeof buf, p)) {
    line += buf;
    if (!line.empty() && line.back() == '\n') {
      rows.push_back(nlohmann::json::parse(line));
      line.clear();
    }
  }
  EXPECT_EQ(::pclose(p), 0);
  return rows;
}

bkds::BkdsCompareReport sample_report() {
  bkds::BkdsDiffRow shorter;
  shorter.day = util::GivenDate("2026-03-02");
  shorter.individual_uuid = "u-1";
  shorter.full_name_masked = "=HYPERLINK(\"http://x\",\"y\")";
  shorter.zuv_first = "2026-03-02T08:00:00+03:00";
  shorter.zuv_last = "2026-03-02T16:00:00+03:00";
  shorter.bkds_first = "2026-03-02T08:05:00+03:00";
  shorter.zuv_activity_count = 4;
  shorter.bkds_session_count = 2;
  shorter.status = bkds::BkdsDiffStatus::bkds_shorter;
  bkds::BkdsDiffRow missing = shorter;
  missing.individual_uuid = "u-2";
  missing.full_name_masked = "";
  missing.bkds_first.reset();
  missing.bkds_session_count.reset();
  missing.status = bkds::BkdsDiffStatus::missing_in_bkds;
  bkds::BkdsCompareReport r;
  r.rows = {shorter, missing};
  r.problem_count = 2;
  r.range_start = r.range_end = util::GivenDate("2026-03-02");
  r.generated_at = util::InstantText("2026-03-10T00:00:00+00:00");
  return r;
}

TEST(BkdsExport, WorkbookHasTheHeaderAndARowPerReportRow) {
  test::TempDir dir;
  auto dest = dir / "fark.xlsx";
  ASSERT_TRUE(bkds::export_bkds_report_file(sample_report(), dest.string()));
  auto rows = read_workbook(dest);
  ASSERT_EQ(rows.size(), 3u);
  std::vector<std::string> header;
  for (const auto& c : rows[0]) header.push_back(c[0]);
  EXPECT_EQ(header, (std::vector<std::string>{"Tarih", "Kişi", "Durum", "Zuv İlk", "Zuv Son", "BKDS İlk", "BKDS Son",
                                              "Zuv Kayıt", "BKDS Oturum"}));
  // The caller's text that looks like a formula stays a text cell.
  EXPECT_EQ(rows[1][1][0], "=HYPERLINK(\"http://x\",\"y\")");
  EXPECT_EQ(rows[1][1][1], "s");
  EXPECT_EQ(rows[1][2][0], "BKDS daha kısa");
  EXPECT_EQ(rows[1][7][0], 4);
  EXPECT_EQ(rows[1][8][0], 2);
  EXPECT_EQ(rows[2][1][0], "u-2");  // no BKDS name: the uuid
  EXPECT_EQ(rows[2][2][0], "BKDS'de eksik");
  EXPECT_TRUE(rows[2][5][0].is_null());

  // An empty report still has its header.
  auto empty = dir / "bos.xlsx";
  ASSERT_TRUE(bkds::export_bkds_report_file(bkds::BkdsCompareReport{}, empty.string()));
  EXPECT_EQ(read_workbook(empty).size(), 1u);
}

TEST(BkdsExport, RefusedDestinationsLeaveFilesAlone) {
  test::TempDir dir;
  auto kept = dir / "kept.txt";
  { std::ofstream(kept) << "eski"; }
  std::filesystem::create_symlink(kept, dir / "link.xlsx");
  std::filesystem::create_directory(dir / "folder.xlsx");
  for (std::string dest : {std::string("relative.xlsx"), (dir / "link.xlsx").string(), (dir / "folder.xlsx").string(),
                           (dir / "missing" / "x.xlsx").string()}) {
    EXPECT_FALSE(bkds::export_bkds_report_file(sample_report(), dest)) << dest;
  }
  std::ifstream in(kept);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "eski");
  EXPECT_FALSE(std::filesystem::exists(dir / "relative.xlsx"));
}

TEST(BkdsRecords, ReportReadsBackAndRefusesBadRows) {
  auto r = sample_report();
  auto text = wire::write(r);
  auto back = wire::read_body<bkds::BkdsCompareReport>(text);
  ASSERT_TRUE(back) << back.error().detail();
  EXPECT_EQ(wire::write(*back), text);

  struct Case {
    std::string row;
    std::string error;  // a part of the message; empty: read
  };
  std::string base = R"("day":"d","individual_uuid":"u","full_name_masked":"","zuv_first":"a","zuv_last":"b","zuv_activity_count":-1)";
  for (const auto& c : std::vector<Case>{
           {base + R"(,"status":"bkds_shorter")", ""},
           {base + R"(,"status":{"bkds_shorter":null},"x_display":1)", ""},
           {base + R"(,"status":"BKDS_SHORTER")", "missing_in_bkds"},
           {base, "status"},
           {base + R"(,"status":"bkds_shorter","individual_type":2147483648)", "i32"},
           {base + R"(,"status":"bkds_shorter","individual_type":1.5)", "invalid type"},
       }) {
    auto read = wire::read_body<bkds::BkdsDiffRow>("{" + c.row + "}");
    if (c.error.empty()) {
      EXPECT_TRUE(read) << c.row << ": " << read.error().detail();
    } else {
      ASSERT_FALSE(read) << c.row;
      EXPECT_NE(read.error().detail().find(c.error), std::string::npos) << read.error().detail();
    }
  }
  auto short_array = wire::read_body<bkds::BkdsCompareReport>(R"([[],0,0,"2026-03-02","2026-03-03"])");
  ASSERT_FALSE(short_array);
  EXPECT_NE(short_array.error().detail().find("struct BkdsCompareReport with 6 elements"), std::string::npos);
  // The range and the stamp are texts: what is no date or time is read and written back as it came.
  struct Odd {
    std::string range_start, range_end, generated_at;
  };
  for (const Odd& o : {Odd{"2026-02-30", "2026-03-03", "x"}, Odd{"", "10.03.2026", "2026-03-10T00:00:00"}}) {
    const nlohmann::json sent = nlohmann::json::array({nlohmann::json::array(), 0, 0, o.range_start, o.range_end, o.generated_at});
    auto read = wire::read_body<bkds::BkdsCompareReport>(sent.dump());
    ASSERT_TRUE(read) << sent.dump() << ": " << read.error().detail();
    auto written = nlohmann::json::parse(wire::write(*read));
    EXPECT_EQ(written["range_start"], o.range_start);
    EXPECT_EQ(written["range_end"], o.range_end);
    EXPECT_EQ(written["generated_at"], o.generated_at);
  }
}

}  // namespace
}  // namespace quorel

namespace quorel {
namespace {

TEST_F(BkdsCompare, PeopleCheckRetriesServerErrors) {
  server_.add_rows({{"p-x", "X** Y**", "", 1, "2026-03-02T08:00:00+03:00", "", 1}});
  server_.set_daily_failures(2, 503);
  std::vector<std::string> phases;
  bkds::IndividualsOptions options;
  options.api_base = server_.api_url();
  options.first_wait = std::chrono::milliseconds(10);
  options.second_wait = std::chrono::milliseconds(10);
  options.now = sys_days{2026y / March / 10};
  std::vector<std::string> stored;
  options.store_token = [&](const std::string& t) { stored.push_back(t); };
  auto out = bkds::fetch_bkds_individuals(std::string("ref-1"), *pool_, {}, [&](nlohmann::json v) { phases.push_back(v.dump()); },
                                          2026y / March / 2, 2026y / March / 2, options);
  ASSERT_TRUE(out) << bkds::failure_text(out.error());
  EXPECT_EQ(phases, (std::vector<std::string>{R"({"phase":"fetching"})",
                                              R"({"attempt":1,"max_attempts":3,"phase":"retrying"})",
                                              R"({"phase":"fetching"})",
                                              R"({"attempt":2,"max_attempts":3,"phase":"retrying"})",
                                              R"({"phase":"fetching"})", R"({"phase":"comparing"})"}));
  EXPECT_EQ(out->report.resolved_count, 1);
  EXPECT_EQ(out->refresh_token, "ref-2");
  EXPECT_EQ(stored, std::vector<std::string>{"ref-2"});  // kept before the reads that failed

  // A full call that may sign in says "opening" first; three failures end it.
  server_.set_daily_failures(3, 500);
  phases.clear();
  options.first_attempt = false;
  options.allow_login = true;
  auto failed = bkds::fetch_bkds_individuals(server_.current_refresh_token(), *pool_, {},
                                             [&](nlohmann::json v) { phases.push_back(v.dump()); }, 2026y / March / 2,
                                             2026y / March / 2, options);
  ASSERT_FALSE(failed);
  EXPECT_EQ(bkds::failure_text(failed.error()), R"(BKDS API error (HTTP 500): {"detail":"meşgul"})");
  EXPECT_EQ(phases.front(), R"({"phase":"opening"})");
  EXPECT_EQ(phases.size(), 6u);  // opening, then fetching and retrying twice, and the third fetching
}

}  // namespace
}  // namespace quorel
