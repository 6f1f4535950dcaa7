#include "commands/verify.hpp"
#include "fixture.hpp"
#include "support/commands.hpp"

using namespace quorel;
using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

namespace {

class VerifyCommand : public test::PollerTest {
 protected:
  void SetUp() override {
    test::PollerTest::SetUp();
    auto [tx, rx] = runtime::unbounded_channel<audit::AuditEntry>();
    state->audit_sender->set(tx);
    audit_rx.emplace(std::move(rx));
    person("p1", "Ayşe");
    server.set_individuals({test::person_record("p1", "Ayşe"), test::person_record("p5", "Can")});
  }
  commands::CommandReply call(nlohmann::json args) { return test::call_command(app, "verify_zuv_data", std::move(args)); }
  Strings drain_names() {
    Strings out;
    while (auto e = next_event(50ms)) out.emplace_back(core::event_name(*e));
    return out;
  }

  std::optional<runtime::Receiver<audit::AuditEntry>> audit_rx;
};

}  // namespace

TEST_F(VerifyCommand, NeedsThePoolThenTheClientBeforeAnythingIsFetched) {
  nlohmann::json args{{"days", 1}};
  EXPECT_EQ(call(args).error(), "pool_unavailable");
  state->api_client->set(client);
  EXPECT_EQ(call(args).error(), "pool_unavailable") << "the pool is asked for first";
  state->api_client->take();
  state->pool->set(pool);
  EXPECT_EQ(call(args).error(), "client_unavailable");
  EXPECT_EQ(server.count("GET", "/api/activities/individual-activity/"), 0u);
  EXPECT_FALSE(audit_rx->try_recv()) << "a refused call is not audited";
  EXPECT_NE(call(nlohmann::json::object()).error().text().find("days"), std::string::npos);
}

// Missing activities on two local dates: both dates go to the worker, earliest first, the new
// person is announced, only today's activities reach activity_new, and the run is audited.
TEST_F(VerifyCommand, StoresWhatIsMissingAndPassesItOn) {
  state->pool->set(pool);
  state->api_client->set(client);
  stored_activity(record("known", "p1", "2026-12-15T10:00:00+03:00"));
  server.set_activities({record("known", "p1", "2026-12-15T10:00:00+03:00"),
                         record("today", "p5", "2026-12-15T08:00:00+03:00"),
                         record("yesterday", "p1", "2026-12-14T09:00:00+03:00"),
                         record("too-old", "p1", "2026-12-13T23:59:59+03:00")});
  auto r = call({{"days", 2}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, R"({"days":2,"scanned":3,"missing":2,"inserted":2,"pages":2})");
  EXPECT_EQ(sent_dates(), (Strings{"2026-12-14", "2026-12-15"}));
  EXPECT_EQ(producer->refreshes(), 1);

  auto e = next_event();
  ASSERT_TRUE(e && test::holds<core::event::IndividualsSynced>(*e));
  EXPECT_EQ(std::get<core::event::IndividualsSynced>(*e).count, 1u);
  e = next_event();
  ASSERT_TRUE(e && test::holds<core::event::ActivityNew>(*e));
  const auto& batch = std::get<core::event::ActivityNew>(*e).activities;
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_EQ(batch[0].uuid, "today");

  auto entry = audit_rx->try_recv();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->event, "zuv.verify");
  EXPECT_EQ(entry->data.dump(), R"({"days":2,"inserted":2,"missing":2,"scanned":3})");

  // Nothing missing: no fan-out and no events, but still an audit record.
  r = call({{"days", 2}});
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, R"({"days":2,"scanned":3,"missing":0,"inserted":0,"pages":2})");
  EXPECT_TRUE(drain_names().empty());
  EXPECT_EQ(producer->refreshes(), 1);
  ASSERT_TRUE(audit_rx->try_recv());
}

TEST_F(VerifyCommand, AGoneWorkerOnlyWarnsAndTheEventsStillFollow) {
  state->pool->set(pool);
  state->api_client->set(client);
  server.set_activities({record("today", "p5", "2026-12-15T08:00:00+03:00")});
  dates_rx.reset();
  test::LogCapture logs("warn");
  auto r = call({{"days", 0}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, R"({"days":1,"scanned":1,"missing":1,"inserted":1,"pages":2})");
  EXPECT_EQ(logs.count("verify sonrası aktivite fan-out başarısız error=auto_compute_channel_closed"), 1u);
  EXPECT_EQ(logs.count("quorel_desktop_lib::commands: verify sonrası"), 1u) << "under the command's target";
  EXPECT_EQ(drain_names(), (Strings{"individuals_synced", "activity_new"}));
  ASSERT_TRUE(audit_rx->try_recv());

  // The server's failure is the command's error; nothing is audited.
  server.script("/api/activities/individual-activity/", {fakes::FakeResponse::json("{}", 500)});
  r = call({{"days", 1}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("bad status 500")) << r.error();
  EXPECT_FALSE(audit_rx->try_recv());
}
