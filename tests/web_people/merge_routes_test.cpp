// The merge routes over loopback HTTP: a local duplicate of a Zuv person previewed and merged
// through the web, the repeated request, a stale preview, the refusals (no audit, no event), the
// delete preview, and what follows a web merge.
#include "db/log_capture.hpp"
#include "runtime/runtime.hpp"
#include "screens/registry.hpp"
#include "web_people/routes_fixture.hpp"
#include "web_api/people.hpp"
#include "support/time_scale.hpp"

#include <future>

namespace quorel::test {
namespace {

class MergeRoutes : public SignedInRoutesTest {
 protected:
  // A Zuv student known by its masked name and number, and its local duplicate created through
  // the web with the clear number; answers the local uuid.
  std::string duplicate_pair(const std::string& zuv, const std::string& tc) {
    exec("INSERT INTO individuals (uuid, source, full_name, identity_number, individual_type)"
         " VALUES (?1, 'zuv', 'E*e Ş*n', ?2, 1)",
         zuv, tc.substr(0, 3) + "******" + tc.substr(9));
    auto created = post("create_local_person",
                        R"({"input":{"full_name_plain":"Ece Şen","individual_type":1,"identity_number_plain":")" + tc +
                            R"("}})");
    EXPECT_EQ(created.status, 200) << created.body;
    return nlohmann::json::parse(created.body)["uuid"].get<std::string>();
  }
  std::string merge_body(const std::string& source, const std::string& target) {
    auto preview = post("preview_person_merge",
                        nlohmann::json{{"source_uuid", source}, {"target_uuid", target}}.dump());
    EXPECT_EQ(preview.status, 200) << preview.body;
    auto p = nlohmann::json::parse(preview.body);
    return nlohmann::json{{"input",
                           {{"source_uuid", source},
                            {"target_uuid", target},
                            {"evidence_fingerprint", p["evidence_fingerprint"]},
                            {"merge_revision", p["merge_revision"]},
                            {"choices", p["recommended_choices"]}}}}
        .dump();
  }
  void follow_up(merge::MergeResult result) {
    std::promise<void> done;
    runtime::spawn(rt_->executor(), [](std::shared_ptr<web_api::WebServerState> s, merge::MergeResult r,
                                       std::promise<void>& d) -> runtime::awaitable<void> {
      co_await web_api::recompute_after_person_change(std::move(s), std::move(r));
      d.set_value();
    }(state_, std::move(result), done));
    ASSERT_EQ(done.get_future().wait_for(test::scaled(std::chrono::seconds(20))), std::future_status::ready);
  }

};

TEST_F(MergeRoutes, ALocalDuplicateIsMergedIntoItsZuvPersonOnceAndRepeatsAreAnswered) {
  const auto local = duplicate_pair("zuv-ece", "12345678901");
  while (audit->try_recv()) {
  }
  raised();
  const auto body = merge_body(local, "zuv-ece");
  for (bool repeated : {false, true}) {
    auto merged = post("merge_people", body);
    ASSERT_EQ(merged.status, 200) << merged.body;
    auto result = nlohmann::json::parse(merged.body);
    EXPECT_EQ(result["already_merged"], repeated);
    EXPECT_EQ(result["pending_merge_count"], 0);
    auto entry = audit->try_recv();
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->event, "person.merge");
    EXPECT_EQ(entry->data["already_merged"], repeated);
    EXPECT_EQ(entry->data["source_uuid"], local);
    EXPECT_EQ(raised(), (std::vector<std::string>{"individuals_synced 1", "plans_updated",
                                                  "person_merge_candidates_changed 0"}));
  }
  EXPECT_EQ(value<std::string>("SELECT merged_into_uuid FROM individuals WHERE uuid = ?1", local), "zuv-ece");
  EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM person_merge_history"), 1);
}

TEST_F(MergeRoutes, AChangeAfterThePreviewIsRefusedAsStaleAndNothingFollows) {
  const auto local = duplicate_pair("zuv-ece", "12345678901");
  const auto body = merge_body(local, "zuv-ece");
  while (audit->try_recv()) {
  }
  raised();
  exec("INSERT INTO individual_contact(uuid, phone) VALUES ('zuv-ece', '1')");
  auto merged = post("merge_people", body);
  EXPECT_EQ(merged.status, 409);
  EXPECT_EQ(merged.body, R"({"kind":"merge_candidate_stale"})");
  EXPECT_FALSE(audit->try_recv());
  EXPECT_TRUE(raised().empty());
  EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM individuals WHERE merged_into_uuid IS NOT NULL"), 0);
  EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM person_merge_history"), 0);
}

TEST_F(MergeRoutes, RefusalsAndTheDeletePreview) {
  const auto unknown = post("preview_person_merge", R"({"source_uuid":"nobody","target_uuid":"x"})");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, R"({"kind":"person_not_found"})");
  EXPECT_EQ(post("merge_people", R"({"source_uuid":"a"})").status / 100, 4);
  EXPECT_EQ(post_json("/api/merge_people", "{}").status, 401);
  EXPECT_FALSE(audit->try_recv());

  const auto missing = post("preview_person_delete", R"({"uuid":"nobody"})");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(nlohmann::json::parse(missing.body)["kind"], "person_not_found");
  exec("INSERT INTO individuals (uuid, full_name, individual_type) VALUES ('z1', 'Z', 1)");
  const auto preview = post("preview_person_delete", R"({"uuid":"z1"})");
  ASSERT_EQ(preview.status, 200) << preview.body;
  auto p = nlohmann::json::parse(preview.body);
  EXPECT_EQ(p["hard_delete_eligible"], true);
  EXPECT_EQ(p["may_reappear_after_sync"], true);
}

TEST_F(MergeRoutes, TheFollowUpRecomputesTheLocalDayOfEachTextAndAnnounces) {
  exec("INSERT INTO individuals (uuid, full_name, individual_type) VALUES ('edu', 'E', 2)");
  exec("INSERT INTO plans (start_at, end_at, educator_zuv_uuid) VALUES"
       " ('2025-03-10T09:00:00+03:00', '2025-03-10T09:40:00+03:00', 'edu'),"
       " ('2025-03-11T09:00:00+03:00', '2025-03-11T09:40:00+03:00', 'edu')");
  auto registry = std::make_shared<screens::ScreenRegistry>(pool_, "kurum", config::Key32{});
  state_->screen_registry->set(registry);
  merge::MergeResult result;
  // 22:30 UTC is already the next day at +03:00; a text without a date is skipped.
  result.affected_dates = {"2025-03-10T22:30:00Z", "yarın"};
  result.affected_screen_ids = {42};  // deleted meanwhile: stays stopped, nothing logged
  result.pending_merge_count = 2;
  LogCapture logs("warn");
  follow_up(result);
  EXPECT_EQ(value<std::string>("SELECT group_concat(substr(start_at, 1, 10) || '=' || (expected_start_at IS NOT NULL))"
                               " FROM plans"),
            "2025-03-10=0,2025-03-11=1");
  EXPECT_TRUE(logs.lines().empty());
  EXPECT_EQ(registry->notifications.load(), 1u);
  EXPECT_EQ(raised(), (std::vector<std::string>{"individuals_synced 1", "plans_updated",
                                                "person_merge_candidates_changed 2"}));
}

}  // namespace
}  // namespace quorel::test
