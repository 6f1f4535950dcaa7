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
    // A duplicate pair the refresh finds: a Zuv student and its local twin with one number.
    exec("INSERT INTO individuals (uuid, source, full_name, full_name_plain, identity_number_plain, individual_type)"
         " VALUES ('z-twin', 'zuv', 'E*** Ş***', 'Ece Şen', '12345678901', 1),"
         " ('local:twin', 'local', 'E*** Ş***', 'Ece Şen', '12345678901', 1)");
  }
  // The events up to the candidates' announcement, which ends the task.
  std::vector<std::string> run_until_refreshed(std::shared_ptr<zuv::ApiClient> api) {
    core::spawn_initial_individuals_sync(app, pool_, std::move(api));
    std::vector<std::string> out;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto e = events->try_recv();
      if (!e) {
        std::this_thread::sleep_for(5ms);
        continue;
      }
      std::string line(core::event_name(*e));
      if (auto* s = std::get_if<core::event::IndividualsSynced>(&*e)) line += " " + std::to_string(s->count);
      if (auto* c = std::get_if<core::event::PersonMergeCandidatesChanged>(&*e)) {
        out.push_back(line + " " + std::to_string(c->count));
        return out;
      }
      out.push_back(line);
    }
    ADD_FAILURE() << "the start-up sync did not end";
    return out;
  }

  std::shared_ptr<core::AppState> state = std::make_shared<core::AppState>();
  std::optional<runtime::BroadcastReceiver<core::AppEvent>> events;
  runtime::Runtime rt{2};
  core::AppHandle app{state, nullptr, rt.executor(), runtime::system_clock()};
};

TEST_F(StartupSync, PullsPagesOfAHundredAndAnnouncesTheLoggedCount) {
  server.set_individuals(people(130));
  auto api = std::make_shared<zuv::ApiClient>(std::move(*client));
  LogCapture logs("info");
  const auto raised = run_until_refreshed(api);
  EXPECT_EQ(raised, (std::vector<std::string>{"individuals_synced 130", "person_merge_candidates_changed 1"}));
  EXPECT_EQ(logs.count("bulk individuals sync: 130 rows upserted"), 1u);
  std::vector<std::string> pages;
  for (const auto& r : server.http().requests())
    if (r.path == "/api/activities/bkmsy-individuals/") pages.push_back(r.target);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0], "/api/activities/bkmsy-individuals/?page=1&page_size=100");
}

TEST_F(StartupSync, AnUnreachableServerIsOneWarningAZeroCountAndTheCandidatesStillRefreshed) {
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
