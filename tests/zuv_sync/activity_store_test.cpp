#include "sync_fixture.hpp"
#include "zuv/activity_store.hpp"
#include "zuv/individuals_sync.hpp"

using namespace quorel;

namespace {

class ActivityStore : public test::ZuvSyncTest {
 protected:
  std::expected<zuv::StoredActivities, zuv::SyncError> store(std::vector<db::Activity>& batch, bool upsert = false) {
    return test::run_async(zuv::store_zuv_activities(*client, pool_, batch, upsert, services));
  }
  std::vector<db::Activity> batch_of(int n, const std::string& person) {
    std::vector<db::Activity> out;
    for (int i = 0; i < n; ++i)
      out.push_back(test::activity_record(fmt::format("a-{:04}", i), person, fmt::format("2025-03-04T08:{:02}:{:02}+03:00", i / 60, i % 60)));
    return out;
  }
  std::int64_t activities_of(const std::string& person) {
    return test::value_or_fail(c().query_value<std::int64_t>("SELECT COUNT(*) FROM activities WHERE individual_uuid = ?1", person))
        .value_or(-1);
  }
};

}  // namespace

TEST_F(ActivityStore, AnEmptyBatchTouchesNothing) {
  std::vector<db::Activity> none;
  auto r = store(none);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->changed, 0u);
  EXPECT_TRUE(r->people.empty());
  EXPECT_EQ(server.http().requests().size(), 0u);
}

// 120 new activities count 120; the same batch again counts 0 and changes nothing.
TEST_F(ActivityStore, InsertModeAddsOnlyNewRows) {
  person("p1", "Ayşe");
  auto batch = batch_of(120, "p1");
  auto r = store(batch);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->changed, 120u);
  EXPECT_TRUE(r->people.empty());
  EXPECT_EQ(activities_of("p1"), 120);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM activities WHERE local_inserted_at IS NOT NULL"), 120);

  run("UPDATE activities SET roi_url = 'kept' WHERE uuid = 'a-0000'");
  batch[0].roi_url = "new";
  r = store(batch);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->changed, 0u);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM activities WHERE roi_url = 'kept'"), 1);
  EXPECT_EQ(people_requests(), 0u);
}

TEST_F(ActivityStore, UpsertModeRefreshesTheManualMatch) {
  person("p1", "Ayşe");
  person("p2", "Fatma");
  auto batch = batch_of(1, "p1");
  batch[0].local_inserted_at = "2025-03-04T05:00:00+00:00";
  ASSERT_TRUE(store(batch));
  batch[0].individual_uuid = "p2";
  batch[0].is_matched_manually = true;
  batch[0].manual_match_time = "2025-03-05T10:00:00+03:00";
  batch[0].manual_match_similarity_score = 0.87;
  batch[0].roi_url = "http://roi/1.jpg";
  batch[0].updated_at = "2025-03-05T10:00:01+03:00";
  batch[0].activity_time = "2030-01-01T00:00:00+03:00";
  batch[0].local_inserted_at = "2030-01-01T00:00:00+00:00";
  auto r = store(batch, true);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->changed, 1u);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM activities WHERE individual_uuid = 'p2' AND is_matched_manually = 1 AND "
                   "manual_match_time = '2025-03-05T10:00:00+03:00' AND manual_match_similarity_score = 0.87 AND "
                   "roi_url = 'http://roi/1.jpg' AND server_updated_at = '2025-03-05T10:00:01+03:00' AND "
                   "activity_time = '2025-03-04T08:00:00+03:00' AND local_inserted_at = '2025-03-04T05:00:00+00:00'"),
            1);
}

// A person neither the database nor the server knows gets an empty-name placeholder, which the
// call reports; a person only the server knows is written with the server's name.
TEST_F(ActivityStore, UnknownPeopleAreStoredUnderPlaceholders) {
  server.set_individuals({test::person_record("listed", "Sunucuda")});
  auto batch = batch_of(2, "ghost");
  batch[1].individual_uuid = "listed";
  auto r = store(batch);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->changed, 2u);
  ASSERT_EQ(r->people.size(), 2u);
  std::sort(r->people.begin(), r->people.end(), [](const auto& a, const auto& b) { return a.uuid < b.uuid; });
  EXPECT_EQ(r->people[0], zuv::placeholder_individual("ghost"));
  EXPECT_EQ(r->people[1].full_name, "Sunucuda");
  EXPECT_EQ(name_of("ghost"), "");
  EXPECT_EQ(activities_of("ghost"), 1);
  EXPECT_EQ(activities_of("listed"), 1);
}

// The activities of a merged-away person go to the person that absorbed it, and the caller's
// records say so.
TEST_F(ActivityStore, ActivitiesFollowTheCanonicalPerson) {
  person("a", "Ayşe");
  person("b", "Ayşe Y.");
  services.resolve_canonical_person = [](db::Connection&, const std::string& uuid)
      -> std::expected<std::string, people::PeopleError> { return uuid == "b" ? "a" : uuid; };
  auto batch = batch_of(3, "b");
  auto r = store(batch);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(activities_of("a"), 3);
  for (const auto& a : batch) EXPECT_EQ(a.individual_uuid, "a");
}

TEST_F(ActivityStore, ALookupFailureStoresNothing) {
  person("b", "Ayşe");
  services.resolve_canonical_person = [](db::Connection&, const std::string&)
      -> std::expected<std::string, people::PeopleError> { return std::unexpected(people::PeopleError(people::PeopleErrorKind::invalid_merge_lineage)); };
  auto batch = batch_of(3, "b");
  auto before = batch;
  auto r = store(batch);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "identity: invalid_merge_lineage");
  EXPECT_EQ(batch, before);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM activities"), 0);
}

// A person gone between the people check and the write is looked for once more.
TEST_F(ActivityStore, APersonNotFoundIsTriedOnce) {
  person("p", "Ayşe");
  int calls = 0;
  services.resolve_canonical_person = [&calls](db::Connection&, const std::string& uuid)
      -> std::expected<std::string, people::PeopleError> {
    if (++calls == 1) return std::unexpected(people::PeopleError(people::PeopleErrorKind::person_not_found));
    return uuid;
  };
  auto batch = batch_of(1, "p");
  auto r = store(batch);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->changed, 1u);

  services.resolve_canonical_person = [](db::Connection&, const std::string&)
      -> std::expected<std::string, people::PeopleError> { return std::unexpected(people::PeopleError(people::PeopleErrorKind::person_not_found)); };
  auto again = batch_of(1, "p");
  again[0].uuid = "other";
  r = store(again);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "identity: person_not_found");
}

TEST_F(ActivityStore, AFailedPeopleFetchStoresNothing) {
  server.script("/api/activities/bkmsy-individuals/", {fakes::FakeResponse::json(R"({"detail":"x"})", 500)});
  auto batch = batch_of(2, "ghost");
  auto r = store(batch);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("api: ")) << r.error().text();
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM activities"), 0);
}
