// The bulk people sync of the web API against the loopback Zuv server.
#include "db/log_capture.hpp"
#include "fakes/zuv_server.hpp"
#include "web_api/signed_in_fixture.hpp"
#include "zuv/client.hpp"

#include <fmt/format.h>

namespace quorel::test {
namespace {

class PeopleApi : public SignedInWebTest {
 protected:
  void install_client() {
    auto made = zuv::ApiClient::create(server.base_url());
    ASSERT_TRUE(made) << made.error();
    made->set_credentials(server.username(), server.password());
    state_->api_client->set(std::make_shared<zuv::ApiClient>(std::move(*made)));
  }
  net::HttpResponse sync() { return post_json("/api/sync_all_individuals", "", {{"Cookie", cookie}}); }

  fakes::FakeZuvServer server;
};

TEST_F(PeopleApi, WithoutAClientNothingRunsAndTheAnswerIsTheInternalError) {
  LogCapture logs("error");
  auto rx = events_.subscribe();
  auto r = sync();
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, R"({"error":"internal_error"})");
  EXPECT_EQ(logs.count("api iç hata: client_unavailable"), 1u);
  EXPECT_TRUE(events_seen(rx).empty());
  EXPECT_FALSE(audit->try_recv());
}

TEST_F(PeopleApi, TheCountIsAnsweredAnnouncedAndAudited) {
  std::vector<db::Individual> people;
  for (int i = 0; i < 237; ++i) {
    db::Individual p;
    p.uuid = fmt::format("p-{:03}", i);
    p.full_name = fmt::format("Kişi {}", i);
    people.push_back(p);
  }
  server.set_individuals(people);
  install_client();
  auto rx = events_.subscribe();
  auto r = sync();
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "237");
  EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM individuals"), 237);
  EXPECT_EQ(events_seen(rx), (std::vector<std::string>{"individuals_synced=237", "person_merge_candidates_changed=0"}));
  auto entry = audit->try_recv();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->event, "zuv.bulk_sync");
  EXPECT_EQ(entry->data, (nlohmann::json{{"count", 237}}));
}

TEST_F(PeopleApi, AFailedSyncAnnouncesZeroStillRefreshesAndIsNotAudited) {
  install_client();
  server.http().on("GET", "/api/activities/bkmsy-individuals/",
                   [](const fakes::FakeRequest&) { return fakes::FakeResponse::json("{}", 404); });
  LogCapture logs("error");
  auto rx = events_.subscribe();
  auto r = sync();
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(logs.count("api iç hata: api: bad status 404"), 1u);
  EXPECT_EQ(server.count("GET", "/api/activities/bkmsy-individuals/"), 1u) << "a 404 is not tried again";
  EXPECT_EQ(events_seen(rx), (std::vector<std::string>{"individuals_synced=0", "person_merge_candidates_changed=0"}));
  EXPECT_FALSE(audit->try_recv());
}

TEST_F(PeopleApi, WithoutASessionTheSyncIsRefused) {
  install_client();
  auto r = post_json("/api/sync_all_individuals", "");
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(server.login_count(), 0u);
}

}  // namespace
}  // namespace quorel::test
