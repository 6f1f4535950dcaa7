// The desktop's people sync against the loopback Zuv server: the client checked before the pool,
// the pages, the automatic merge with its follow-up, the candidate refresh, and the audit record
// of a successful sync only.
#include "fakes/zuv_server.hpp"
#include "fixture.hpp"
#include "runtime/runtime.hpp"
#include "support/commands.hpp"
#include "support/event_lines.hpp"
#include "zuv/client.hpp"

#include <future>

namespace quorel::test {
namespace {

class SyncCommand : public PeopleDbTest {
 protected:
  void SetUp() override {
    PeopleDbTest::SetUp();
    auto [tx, rx] = runtime::unbounded_channel<audit::AuditEntry>();
    state->audit_sender->set(tx);
    audit.emplace(std::move(rx));
    state->local_session->set(core::LocalSession{"ayse", 7});
    events.emplace(state->events.subscribe());
  }
  void install_client(const std::string& url) {
    auto made = zuv::ApiClient::create(url);
    ASSERT_TRUE(made) << made.error();
    made->set_credentials(server.username(), server.password());
    state->api_client->set(std::make_shared<zuv::ApiClient>(std::move(*made)));
  }
  std::vector<std::string> raised() { return raised_lines(*events); }

  fakes::FakeZuvServer server;
  std::shared_ptr<core::AppState> state = std::make_shared<core::AppState>();
  std::optional<runtime::Receiver<audit::AuditEntry>> audit;
  std::optional<runtime::BroadcastReceiver<core::AppEvent>> events;
  runtime::Runtime rt{2};
  core::AppHandle app{state, nullptr, rt.executor(), runtime::system_clock()};
};

TEST_F(SyncCommand, TheClientIsCheckedBeforeThePool) {
  EXPECT_EQ(call_command(app, "sync_all_individuals").error(), "client_unavailable");
  install_client(server.base_url());
  EXPECT_EQ(call_command(app, "sync_all_individuals").error(), "pool_unavailable");
  EXPECT_EQ(server.count("GET", "/api/activities/bkmsy-individuals/"), 0u);
}

TEST_F(SyncCommand, PullsThePagesMergesTheStrongTwinAndAuditsTheTotal) {
  std::vector<db::Individual> people;
  for (int i = 0; i < 129; ++i) people.push_back(person_record("zuv-" + std::to_string(i), "K*i " + std::to_string(i)));
  auto twin = person_record("zuv-twin", "E*e Ş*n");
  twin.identity_number = "123******01";
  people.push_back(twin);
  server.set_individuals(people);
  run("INSERT INTO individuals (uuid, source, full_name, full_name_plain, identity_number_plain, individual_type)"
      " VALUES ('local:twin', 'local', 'E*e Ş*n', 'Ece Şen', '12345678901', 1)");
  state->pool->set(pool);
  install_client(server.base_url());
  auto reply = call_command(app, "sync_all_individuals");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, "130");
  EXPECT_EQ(server.count("GET", "/api/activities/bkmsy-individuals/"), 2u);
  EXPECT_EQ(column("local:twin", "merged_into_uuid"), "zuv-twin");
  EXPECT_EQ(raised(), (std::vector<std::string>{"individuals_synced 130", "individuals_synced 1", "plans_updated",
                                                "person_merge_candidates_changed 0",
                                                "person_merge_candidates_changed 0"}));
  auto entry = audit->try_recv();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->event, "zuv.bulk_sync");
  EXPECT_EQ(entry->data.dump(), R"({"count":130})");
  EXPECT_FALSE(audit->try_recv());
}

TEST_F(SyncCommand, AFailedPullIsAnsweredUnauditedAfterTheFollowUp) {
  state->pool->set(pool);
  server.script("/api/activities/bkmsy-individuals/", {fakes::FakeResponse::json("{}", 404)});
  install_client(server.base_url());
  auto reply = call_command(app, "sync_all_individuals");
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().text().starts_with("api: ")) << reply.error();
  EXPECT_EQ(raised(), (std::vector<std::string>{"individuals_synced 0", "person_merge_candidates_changed 0"}));
  EXPECT_FALSE(audit->try_recv());
}

// Passing failures are tried again after the policy's pauses, slept on the application's clock.
TEST_F(SyncCommand, PassingFailuresAreTriedAgainAfterAPause) {
  auto clock = std::make_shared<runtime::ManualClock>();
  core::AppHandle timed{state, nullptr, rt.executor(), clock};
  server.set_individuals({person_record("zuv-1", "K*i")});
  server.script("/api/activities/bkmsy-individuals/", {fakes::FakeResponse::json(R"({"detail":"x"})", 503),
                                                       fakes::FakeResponse::json(R"({"detail":"x"})", 429)});
  state->pool->set(pool);
  install_client(server.base_url());
  auto promise = std::make_shared<std::promise<commands::CommandReply>>();
  auto answer = promise->get_future();
  commands::invoke_command(timed, commands::Invocation("sync_all_individuals", "{}",
                                                       [promise](commands::CommandReply r) { promise->set_value(std::move(r)); }));
  int pauses = 0;
  const auto deadline = std::chrono::steady_clock::now() + test::scaled(std::chrono::seconds(20));
  while (answer.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready &&
         std::chrono::steady_clock::now() < deadline) {
    // A pause that is due but not yet resumed is not advanced again.
    if (auto due = clock->until_next_wake(); due && *due > std::chrono::nanoseconds(0)) {
      clock->advance(*due);
      ++pauses;
    }
  }
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  auto reply = answer.get();
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, "1");
  EXPECT_EQ(pauses, 2);
  EXPECT_EQ(server.count("GET", "/api/activities/bkmsy-individuals/"), 3u);
}

}  // namespace
}  // namespace quorel::test
