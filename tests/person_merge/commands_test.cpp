// The desktop's merge commands through the real dispatcher: the missing pool, the codes that pass
// and the ones that become internal_error, the audit record and the events of a merge and of its
// repetition, and what follows a merge (days, screens, events) with and without a screen registry.
#include "commands/merge.hpp"
#include "core/merge_follow_up.hpp"
#include "db/log_capture.hpp"
#include "merge/records.hpp"
#include "merge_fixture.hpp"
#include "runtime/runtime.hpp"
#include "screens/registry.hpp"
#include "support/dispatcher_fixture.hpp"

#include <future>
#include <set>

namespace quorel::test {
namespace {

class MergeCommands : public DispatcherTest<MergeDbTest> {
 protected:
  nlohmann::json merge_args() {
    auto p = nlohmann::json::parse(call("preview_person_merge", {{"sourceUuid", kLocal}, {"targetUuid", kZuv}}).value());
    return {{"input",
             {{"source_uuid", kLocal},
              {"target_uuid", kZuv},
              {"evidence_fingerprint", p["evidence_fingerprint"]},
              {"merge_revision", p["merge_revision"]},
              {"choices", p["recommended_choices"]}}}};
  }
  void run_after_merge(merge::MergeResult result, merge::MergeFollowUp& follow_up) {
    std::promise<void> done;
    runtime::spawn(rt.executor(), [](core::AppHandle a, merge::MergeResult r, merge::MergeFollowUp& f,
                                     std::promise<void>& d) -> runtime::awaitable<void> {
      co_await core::after_merge_actions(std::move(a), std::move(r), f);
      d.set_value();
    }(app, std::move(result), follow_up, done));
    ASSERT_EQ(done.get_future().wait_for(test::scaled(std::chrono::seconds(20))), std::future_status::ready);
  }

};

// Records what a merge's follow-up asked for; the listed screens fail to reload.
class RecordingFollowUp final : public merge::MergeFollowUp {
 public:
  runtime::awaitable<void> recompute_day(std::chrono::year_month_day date) override {
    days.push_back(date);
    co_return;
  }
  runtime::awaitable<std::expected<void, std::string>> reload_screen(std::int64_t id) override {
    screens.push_back(id);
    if (failing.count(id)) co_return std::unexpected(std::string("producer refused"));
    co_return std::expected<void, std::string>{};
  }
  std::vector<std::chrono::year_month_day> days;
  std::vector<std::int64_t> screens;
  std::set<std::int64_t> failing;
};

TEST_F(MergeCommands, WithoutAPoolBothAnswerInternalErrorSilently) {
  LogCapture logs("debug");
  EXPECT_EQ(call("preview_person_merge", {{"sourceUuid", "a"}, {"targetUuid", "b"}}).error(), "internal_error");
  EXPECT_EQ(call("merge_people", {{"input",
                                   {{"source_uuid", "a"},
                                    {"target_uuid", "b"},
                                    {"choices", {{"show_in_planning", true}, {"visible_weekdays", 1}, {"final_deleted", false}}}}}})
                .error(),
            "internal_error");
  EXPECT_EQ(logs.count("person merge command failed"), 0u);
  EXPECT_EQ(call("preview_person_merge", {{"sourceUuid", "a"}}).error(),
            "invalid args `targetUuid` for command `preview_person_merge`: command preview_person_merge missing "
            "required key targetUuid");
}

TEST_F(MergeCommands, CodesPassAndEverythingElseIsInternalError) {
  state->pool->set(pool);
  seed_pair();
  EXPECT_EQ(call("preview_person_merge", {{"sourceUuid", "nobody"}, {"targetUuid", kZuv}}).error(), "person_not_found");
  EXPECT_EQ(call("preview_person_merge", {{"sourceUuid", kZuv}, {"targetUuid", kLocal}}).error(),
            "merge_target_must_be_zuv");
  auto args = merge_args();
  screen("educator_session_tracking", "not json");
  LogCapture logs("error");
  EXPECT_EQ(call("merge_people", args).error(), "internal_error");
  EXPECT_EQ(logs.count("person merge command failed"), 1u);
  EXPECT_EQ(logs.count("screen_config_invalid"), 1u);
  EXPECT_FALSE(audit->try_recv());
  EXPECT_TRUE(raised().empty());
  EXPECT_EQ(commands::merge_command_error("merged_person_not_restorable"), "merged_person_not_restorable");
  EXPECT_EQ(commands::merge_command_error(merge::kInvalidEvidence), "internal_error");
}

TEST_F(MergeCommands, AMergeIsAuditedThenFollowedAndARepeatDoesBothAgain) {
  state->pool->set(pool);
  seed_pair();
  activity("a1", kLocal, "2025-03-10T09:05:00+03:00");
  const auto args = merge_args();
  for (bool repeated : {false, true}) {
    auto reply = call("merge_people", args);
    ASSERT_TRUE(reply) << reply.error();
    auto result = nlohmann::json::parse(*reply);
    EXPECT_EQ(result["already_merged"], repeated);
    EXPECT_EQ(result["affected_dates"], nlohmann::json::array({"2025-03-10"}));
    auto entry = audit->try_recv();
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->event, "person.merge");
    EXPECT_EQ(entry->data.dump(),
              std::string(R"({"affected_date_count":1,"affected_screen_count":0,"already_merged":)") +
                  (repeated ? "true" : "false") +
                  R"(,"references":{"activities":1,"aliases":0,"contacts":0,"educator_plans":0,"educator_screens":0,)"
                  R"("external_person_links":0,"scoped_users":0,"shifted_plans":0,"student_plans":0},)"
                  R"("source_uuid":"local:aaaa","target_uuid":"zuv-0001"})");
    EXPECT_EQ(raised(), (std::vector<std::string>{"individuals_synced 1", "plans_updated",
                                                  "person_merge_candidates_changed 0"}));
  }
  EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM person_merge_history"), 1);
}

TEST_F(MergeCommands, TheFollowUpRecomputesReloadsAndAnnouncesInOrder) {
  merge::MergeResult result;
  result.affected_dates = {"2025-03-12", "2025-03-10", "not a day"};
  result.affected_screen_ids = {9, 4, 7};
  result.pending_merge_count = 3;

  // No registry: the days and the events only.
  RecordingFollowUp without;
  run_after_merge(result, without);
  EXPECT_EQ(without.days, (std::vector{std::chrono::year{2025} / 3 / 12, std::chrono::year{2025} / 3 / 10}));
  EXPECT_TRUE(without.screens.empty());
  EXPECT_EQ(raised(), (std::vector<std::string>{"individuals_synced 1", "plans_updated",
                                                "person_merge_candidates_changed 3"}));

  auto registry = std::make_shared<screens::ScreenRegistry>(pool, "kurum", config::Key32{});
  state->screen_registry->set(registry);
  RecordingFollowUp with;
  with.failing = {4};
  LogCapture logs("warn");
  run_after_merge(result, with);
  EXPECT_EQ(with.screens, result.affected_screen_ids);  // a failure does not stop the others
  EXPECT_EQ(logs.count("merge sonrası ekran reload başarısız"), 1u);
  EXPECT_EQ(logs.count("producer refused"), 1u);
  EXPECT_EQ(registry->notifications.load(), 1u);
  EXPECT_EQ(raised().size(), 3u);
}

// The application's own follow-up: a screen deleted since the merge stays stopped, its reload is
// reported as failed, and the others are still woken; a day without a pool is skipped quietly.
TEST_F(MergeCommands, TheApplicationsFollowUpSurvivesAVanishedScreen) {
  auto registry = std::make_shared<screens::ScreenRegistry>(pool, "kurum", config::Key32{});
  state->screen_registry->set(registry);
  merge::MergeResult result;
  result.affected_dates = {"2025-03-10"};
  result.affected_screen_ids = {999};
  result.pending_merge_count = 4;
  auto follow_up = core::app_merge_follow_up(app);
  LogCapture logs("warn");
  run_after_merge(result, *follow_up);
  EXPECT_EQ(logs.count("merge sonrası ekran reload başarısız screen_id=999 error=\"not found\""), 1u);
  EXPECT_EQ(registry->notifications.load(), 1u);
  EXPECT_TRUE(screens::registry_runtime_list(*registry).empty());
  EXPECT_EQ(raised(), (std::vector<std::string>{"individuals_synced 1", "plans_updated",
                                                "person_merge_candidates_changed 4"}));
}

}  // namespace
}  // namespace quorel::test
