// The start-up pull of the people list against the loopback Zuv server: the first page asked for,
// the count logged and announced, and, with the server unreachable, one warning, a zero count and
// the merge candidates refreshed all the same.
#include "core/people_sync.hpp"
#include "core/state.hpp"
#include "db/log_capture.hpp"
#include "runtime/runtime.hpp"
#include "sync_fixture.hpp"

namespace quorel::test {
namespace {

using namespace std::chrono_literals;

class StartupSync : public ZuvSyncTest {
 protected:
  void SetUp() override {
    ZuvSyncTest::SetUp();
    events.emplace(state->events.subscribe());
  }
  // A Zuv person and a local one with the same clear number, of the given roles.
  void twins(int zuv_type, int local_type) {
    exec(fmt::format("INSERT INTO individuals (uuid, source, full_name, full_name_plain, identity_number_plain,"
                     " individual_type) VALUES ('z-twin', 'zuv', 'E*** Ş***', 'Ece Şen', '12345678901', {}),"
                     " ('local:twin', 'local', 'E*** Ş***', 'Ece Şen', '12345678901', {})",
                     zuv_type, local_type));
  }
  // The events up to the last candidates' announcement, which ends the task (a merge's follow-up
  // announces before it): the events until 300 ms pass without one after an announcement.
  std::vector<std::string> run_until_refreshed(std::shared_ptr<zuv::ApiClient> api) {
    core::spawn_initial_individuals_sync(app, pool_, std::move(api));
    std::vector<std::string> out;
    const auto deadline = std::chrono::steady_clock::now() + test::scaled(20s);
    std::optional<std::chrono::steady_clock::time_point> quiet_until;
    while (std::chrono::steady_clock::now() < deadline) {
      auto e = events->try_recv();
      if (!e) {
        if (quiet_until && std::chrono::steady_clock::now() > *quiet_until) return out;
        std::this_thread::sleep_for(5ms);
        continue;
      }
      std::string line(core::event_name(*e));
      if (auto* s = std::get_if<core::event::IndividualsSynced>(&*e)) line += " " + std::to_string(s->count);
      if (auto* c = std::get_if<core::event::PersonMergeCandidatesChanged>(&*e)) {
        line += " " + std::to_string(c->count);
        quiet_until = std::chrono::steady_clock::now() + test::scaled(300ms);
      }
      out.push_back(line);
    }
    ADD_FAILURE() << "the start-up sync did not end";
    return out;
  }

  std::string name_of_merged(const std::string& uuid) {
    return value_or_fail(c().query_value<std::string>("SELECT merged_into_uuid FROM individuals WHERE uuid = ?1", uuid))
        .value_or("<none>");
  }

  std::shared_ptr<core::AppState> state = std::make_shared<core::AppState>();
  std::optional<runtime::BroadcastReceiver<core::AppEvent>> events;
  runtime::Runtime rt{2};
  core::AppHandle app{state, nullptr, rt.executor(), runtime::system_clock()};
};

TEST_F(StartupSync, PullsPagesOfAHundredAnnouncesTheLoggedCountAndMergesAStrongTwin) {
  twins(1, 1);
  server.set_individuals(people(130));
  auto api = std::make_shared<zuv::ApiClient>(std::move(*client));
  LogCapture logs("info");
  const auto raised = run_until_refreshed(api);
  EXPECT_EQ(raised, (std::vector<std::string>{"individuals_synced 130", "individuals_synced 1", "plans_updated",
                                              "person_merge_candidates_changed 0", "person_merge_candidates_changed 0"}));
  EXPECT_EQ(logs.count("bulk individuals sync: 130 rows upserted"), 1u);
  EXPECT_EQ(name_of_merged("local:twin"), "z-twin");
  std::vector<std::string> pages;
  for (const auto& r : server.http().requests())
    if (r.path == "/api/activities/bkmsy-individuals/") pages.push_back(r.target);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0], "/api/activities/bkmsy-individuals/?page=1&page_size=100");
}

TEST_F(StartupSync, AnUnreachableServerIsOneWarningAZeroCountAndTheCandidatesStillRefreshed) {
  twins(2, 1);  // one number, two roles: a candidate a user decides, never merged by itself
  auto made = zuv::ApiClient::create("http://127.0.0.1:1");
  ASSERT_TRUE(made) << made.error();
  made->set_credentials("kurum", "gizli-parola");
  auto api = std::make_shared<zuv::ApiClient>(std::move(*made));
  LogCapture logs("warn");
  const auto raised = run_until_refreshed(api);
  EXPECT_EQ(raised, (std::vector<std::string>{"individuals_synced 0", "person_merge_candidates_changed 1"}));
  EXPECT_EQ(logs.count("bulk individuals sync failed: "), 1u);
  EXPECT_EQ(scalar("SELECT count(*) FROM person_merge_candidates WHERE status = 'pending'"), 1);
}

}  // namespace
}  // namespace quorel::test
