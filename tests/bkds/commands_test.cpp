// The desktop's BKDS people fetch through the real dispatcher, against the loopback BKDS and Zuv
// fakes and a real SQLCipher file: the refusals, the range, the one retry rule and its phases, and
// what a finished fetch leaves behind.
#include "audit/entry.hpp"
#include "bkds/compare.hpp"
#include "db/log_capture.hpp"
#include "fakes/bkds_server.hpp"
#include "fakes/zuv_server.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "support/commands.hpp"
#include "support/db.hpp"
#include "support/test_support.hpp"
#include "util/calendar.hpp"
#include "wire/text.hpp"
#include "zuv/client.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

namespace quorel::test {
namespace {

class BkdsFetchCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [tx, rx] = runtime::unbounded_channel<audit::AuditEntry>();
    state->audit_sender->set(tx);
    audit.emplace(std::move(rx));
    events.emplace(state->events.subscribe());
    key.fill(7);
  }
  void TearDown() override { rt.shutdown(); }

  void ready() {
    state->pool->set(pool);
    state->master_key->set(key);
    install_client(zuv.base_url());
  }
  void install_client(const std::string& base) {
    auto made = zuv::ApiClient::create(base);
    ASSERT_TRUE(made) << made.error();
    made->set_credentials(zuv.username(), zuv.password());
    state->api_client->set(std::make_shared<zuv::ApiClient>(std::move(*made)));
  }
  std::string call() {
    auto r = call_command(app, "bkds_fetch_individuals");
    return r ? *r : "error: " + r.error().text();
  }
  // The progress phases and the synced counts raised so far, in order.
  std::vector<std::string> raised() {
    std::vector<std::string> out;
    while (auto e = events->try_recv()) {
      if (auto* p = std::get_if<core::event::BkdsIndividualsProgress>(&*e)) out.push_back(p->value.value("phase", ""));
      if (auto* s = std::get_if<core::event::IndividualsSynced>(&*e)) out.push_back("synced=" + std::to_string(s->count));
    }
    return out;
  }
  std::vector<std::string> audited() {
    std::vector<std::string> out;
    while (auto e = audit->try_recv()) out.push_back(e->event + "=" + e->data.dump());
    return out;
  }
  std::int64_t count(const std::string& sql) { return *pool->acquire().value()->query_value<std::int64_t>(sql).value(); }
  void exec(const std::string& sql) { ASSERT_TRUE(pool->execute_batch(sql)) << sql; }
  // The command's "today" comes from the test's own clock, which stands still: a case holds at any
  // hour. It stands late in a day unless QUOREL_TEST_CLOCK (an RFC 3339 instant) sets it.
  static std::shared_ptr<runtime::ManualClock> test_clock() {
    const char* given = std::getenv("QUOREL_TEST_CLOCK");
    const auto at = util::parse_rfc3339(given && *given ? given : "2026-03-12T23:59:30+03:00");
    if (!at) throw std::runtime_error("QUOREL_TEST_CLOCK is not an RFC 3339 instant");
    auto clock = std::make_shared<runtime::ManualClock>();
    clock->set_system_now(std::chrono::time_point_cast<std::chrono::system_clock::duration>(at->instant));
    return clock;
  }
  util::TimePoint clock_now() const { return std::chrono::time_point_cast<std::chrono::nanoseconds>(clock->system_now()); }
  std::chrono::year_month_day today() const { return util::local_date(clock_now()); }
  static std::string day(std::chrono::year_month_day d, int minus_days) {
    return util::date_text(std::chrono::year_month_day{std::chrono::sys_days{d} - std::chrono::days{minus_days}});
  }

  runtime::Runtime rt{2};
  std::shared_ptr<core::AppState> state = std::make_shared<core::AppState>();
  std::shared_ptr<runtime::ManualClock> clock = test_clock();
  core::AppHandle app{state, nullptr, rt.executor(), clock};
  TempDir dir;
  std::shared_ptr<db::Pool> pool = open_migrated_pool(dir / "quorel.db");
  config::Key32 key{};
  std::optional<runtime::Receiver<audit::AuditEntry>> audit;
  std::optional<runtime::BroadcastReceiver<core::AppEvent>> events;
  fakes::FakeZuvServer zuv;
  fakes::FakeBkdsServer bkds;
  ScopedEnv api_url{"QUOREL_BKDS_API_URL", bkds.api_url()};
  ScopedEnv site_url{"QUOREL_BKDS_SITE_URL", bkds.site_url()};
};

TEST_F(BkdsFetchCommand, RefusesInOrderAndWritesNothing) {
  EXPECT_EQ(call(), "error: pool_unavailable");
  state->pool->set(pool);
  EXPECT_EQ(call(), "error: master_key_unavailable");
  state->master_key->set(key);
  EXPECT_EQ(call(), "error: client_unavailable");
  install_client("http://127.0.0.1:1");
  auto r = call();
  EXPECT_TRUE(r.starts_with("error: Zuv kişi listesi alınamadı: ")) << r;
  EXPECT_EQ(raised(), std::vector<std::string>{"zuv_list"});
  EXPECT_EQ(bkds.refresh_calls(), 0);
  EXPECT_EQ(count("SELECT count(*) FROM bkds_session"), 0);
  EXPECT_TRUE(audited().empty());
}

TEST_F(BkdsFetchCommand, WithoutAStoredSessionOneFullCallThatNeedsASignIn) {
  ready();
  EXPECT_EQ(call(), "error: needs_login");
  EXPECT_EQ(raised(), (std::vector<std::string>{"zuv_list", "opening"}));
  EXPECT_EQ(bkds.refresh_calls(), 0);
  EXPECT_TRUE(audited().empty());
}

TEST_F(BkdsFetchCommand, AFailedReuseIsDroppedAndTheFullCallDecides) {
  ready();
  zuv.set_individuals({person_record("named", "Zuv Adı")});
  ASSERT_TRUE(bkds::store_bkds_refresh_token(*pool, key, "ref-1", clock_now()));
  exec("INSERT INTO individuals (uuid, full_name) VALUES ('nameless', ''), ('named', 'Yerel Ad')");
  auto at = util::date_text(today()) + "T08:00:00+03:00";
  bkds.add_rows({{"nameless", "N** L**", "1*******9", 2, at, "", 1}, {"named", "B** A**", "", 1, at, "", 1}});
  bkds.set_refresh_failures(1, 503);

  auto r = call();
  ASSERT_FALSE(r.starts_with("error")) << r;
  auto report = nlohmann::json::parse(r);
  EXPECT_EQ(report["total"], 2);
  EXPECT_EQ(report["resolved_count"], 1);
  EXPECT_EQ(report["missing_in_zuv"], 1);
  EXPECT_EQ(bkds.refresh_calls(), 2);
  EXPECT_EQ(raised(), (std::vector<std::string>{"zuv_list", "checking", "opening", "fetching", "comparing", "synced=1"}));
  EXPECT_EQ(count("SELECT count(*) FROM individuals WHERE uuid = 'nameless' AND full_name = 'N** L**'"), 1);
  EXPECT_EQ(*bkds::load_bkds_refresh_token(*pool, key), std::optional<std::string>("ref-2"));
  nlohmann::json details{{"total", 2},
                         {"missing_in_zuv", 1},
                         {"resolved", 1},
                         {"range_start", report["range_start"]},
                         {"range_end", util::date_text(today())}};
  EXPECT_EQ(audited(), std::vector<std::string>{"bkds.fetch_individuals=" + details.dump()});

  // A working stored token is used as it is: one call, no full attempt, nothing resolved, no sync.
  r = call();
  ASSERT_FALSE(r.starts_with("error")) << r;
  EXPECT_EQ(bkds.refresh_calls(), 3);
  EXPECT_EQ(raised(), (std::vector<std::string>{"zuv_list", "checking", "fetching", "comparing"}));
  EXPECT_EQ(*bkds::load_bkds_refresh_token(*pool, key), std::optional<std::string>("ref-3"));
}

TEST_F(BkdsFetchCommand, ARenewedTokenThatCannotBeKeptIsLoggedAndTheReportStillAnswers) {
  ready();
  ASSERT_TRUE(bkds::store_bkds_refresh_token(*pool, key, "ref-1", clock_now()));
  exec("CREATE TRIGGER no_session_write BEFORE INSERT ON bkds_session BEGIN SELECT RAISE(ABORT, 'kapalı'); END;"
       "CREATE TRIGGER no_session_update BEFORE UPDATE ON bkds_session BEGIN SELECT RAISE(ABORT, 'kapalı'); END;");
  LogCapture logs("warn");
  auto r = call();
  ASSERT_FALSE(r.starts_with("error")) << r;
  EXPECT_EQ(nlohmann::json::parse(r)["total"], 0);
  EXPECT_GE(logs.count("bkds token saklanamadı"), 1u);
  EXPECT_EQ(logs.count("ref-2"), 0u) << "the token reached the log";
  EXPECT_EQ(*bkds::load_bkds_refresh_token(*pool, key), std::optional<std::string>("ref-1"));
}

TEST_F(BkdsFetchCommand, BothCallsRefusedWithoutATextNeedASignIn) {
  ready();
  ASSERT_TRUE(bkds::store_bkds_refresh_token(*pool, key, "ref-1", clock_now()));
  bkds.set_refresh_refused(true);
  EXPECT_EQ(call(), "error: needs_login");
  EXPECT_EQ(bkds.refresh_calls(), 2);
  EXPECT_EQ(raised(), (std::vector<std::string>{"zuv_list", "checking", "opening"}));
  EXPECT_EQ(*bkds::load_bkds_refresh_token(*pool, key), std::optional<std::string>("ref-1"));
  EXPECT_TRUE(audited().empty());
}

TEST_F(BkdsFetchCommand, TheRangeStartsAtTheEarliestNamelessActivityOrSixtyDaysBack) {
  ready();
  auto now = today();
  exec("INSERT INTO individuals (uuid, full_name) VALUES ('nameless', ' '), ('named', 'Ad')");
  // An older activity of a named person never widens the range.
  exec("INSERT INTO activities (uuid, individual_uuid, activity_type, activity_time, server_created_at, server_updated_at) "
       "VALUES ('old', 'named', 'entry', '" + day(now, 90) + "T08:00:00+03:00', '', '')");
  struct Case {
    std::string time;  // of the nameless person's one activity; empty: none
    std::string start;
  };
  // 21:30 UTC is already the next day at UTC+03:00.
  std::vector<Case> cases{{"", day(now, 60)},
                          {day(now, 11) + "T21:30:00Z", day(now, 10)},
                          {"dün sabah", day(now, 60)},
                          {day(now, -3) + "T08:00:00+03:00", day(now, 0)}};
  // Each fetch stores the rotated token the next one uses.
  ASSERT_TRUE(bkds::store_bkds_refresh_token(*pool, key, "ref-1", clock_now()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time);
    exec("DELETE FROM activities WHERE individual_uuid = 'nameless'");
    if (!c.time.empty())
      exec("INSERT INTO activities (uuid, individual_uuid, activity_type, activity_time, server_created_at, "
           "server_updated_at) VALUES ('a', 'nameless', 'entry', '" + c.time + "', '', '')");
    auto r = call();
    ASSERT_FALSE(r.starts_with("error")) << r;
    auto report = nlohmann::json::parse(r);
    EXPECT_EQ(report["range_start"], c.start);
    EXPECT_EQ(report["range_end"], day(now, 0));
  }
}

}  // namespace
}  // namespace quorel::test
