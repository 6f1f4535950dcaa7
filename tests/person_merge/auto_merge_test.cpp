// The automatic merge after a people sync on a real database file: unique strong pairs merged in
// order, the ambiguous, dismissed, clashing and refused ones left with their log lines, and the
// desktop wrapper's follow-up for each merge.
#include "core/merge_follow_up.hpp"
#include "db/log_capture.hpp"
#include "merge/auto_merge.hpp"
#include "merge_fixture.hpp"
#include "runtime/runtime.hpp"
#include "support/time_scale.hpp"

#include <future>

namespace quorel::test {
namespace {

class AutoMerge : public MergeDbTest {
 public:
  // A Zuv student and a local one with the same clear number and name.
  void strong_pair(const std::string& zuv, const std::string& local, const std::string& tc,
                   const std::string& name = "Ece Şen") {
    person(zuv, "zuv", "E*e Ş*n", name, tc);
    person(local, "local", "E*e Ş*n", name, tc);
  }
  std::string merged_into(const std::string& uuid) {
    return value<std::string>("SELECT COALESCE(merged_into_uuid, '-') FROM individuals WHERE uuid = ?1", uuid)
        .value_or("<none>");
  }
  // The population every test starts from.
  void population() {
    strong_pair("zuv-a", "local:a", "11111111111");
    strong_pair("zuv-b", "local:b", "22222222222");
    // One local number on two Zuv people: neither is merged.
    strong_pair("zuv-c1", "local:c", "33333333333");
    person("zuv-c2", "zuv", "E*e Ş*n", "Ece Şen", "33333333333");
    // Dismissed by a user before.
    strong_pair("zuv-d", "local:d", "44444444444");
    // Overlapping plans.
    strong_pair("zuv-e", "local:e", "55555555555");
    plan_student(plan("2025-03-10T09:00:00+03:00", "2025-03-10T09:40:00+03:00"), "local:e");
    plan_student(plan("2025-03-10T09:20:00+03:00", "2025-03-10T10:00:00+03:00"), "zuv-e");
    // A merge the database refuses.
    strong_pair("zuv-f", "local:f", "66666666666");
    run("CREATE TRIGGER refuse_f BEFORE INSERT ON person_merge_history WHEN NEW.source_uuid = 'local:f'"
        " BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // Different roles or a deleted side: no strong match at all.
    person("zuv-g", "zuv", "E*e Ş*n", "Ece Şen", "77777777777", 2);
    person("local:g", "local", "E*e Ş*n", "Ece Şen", "77777777777", 1);
    value_or_fail(merge::refresh_merge_candidates(*pool));
    run("UPDATE person_merge_candidates SET status = 'dismissed' WHERE person_a_uuid = 'local:d'");
  }
};

TEST_F(AutoMerge, MergesOnlyUniqueStrongPairsAndLogsEveryPairItLeaves) {
  population();
  LogCapture logs("debug");
  auto merged = value_or_fail(merge::auto_merge_after_sync(*pool));
  std::vector<std::string> sources;
  for (const auto& m : merged) sources.push_back(m.source_uuid + ">" + m.target_uuid);
  EXPECT_EQ(sources, (std::vector<std::string>{"local:a>zuv-a", "local:b>zuv-b"}));
  EXPECT_FALSE(merged[0].already_merged);
  // Each result carries the pending count after its own merge.
  EXPECT_EQ(merged[0].pending_merge_count, merged[1].pending_merge_count + 1);
  for (const char* uuid : {"local:c", "local:d", "local:e", "local:f", "local:g"}) EXPECT_EQ(merged_into(uuid), "-") << uuid;
  EXPECT_EQ(merged_into("local:a"), "zuv-a");
  EXPECT_EQ(value<std::string>("SELECT status FROM person_merge_candidates WHERE person_a_uuid = 'local:d'"), "dismissed");
  EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM person_merge_history"), 2);

  // local:c, zuv-c1 and zuv-c2: two pairs skipped.
  EXPECT_EQ(logs.count("birden fazla güçlü eşleşme — otomatik birleştirme atlandı"), 2u);
  EXPECT_EQ(logs.count("otomatik birleştirme önizlemesi atlandı"), 1u);
  EXPECT_EQ(logs.count("merge_candidate_stale"), 1u);
  EXPECT_EQ(logs.count("plan çakışması — otomatik birleştirme atlandı"), 1u);
  EXPECT_EQ(logs.count("otomatik kişi birleştirme başarısız"), 1u);
  EXPECT_EQ(logs.count("refused"), 1u);
  EXPECT_EQ(logs.count("yerel kişi ZUV kişisine otomatik dönüştürüldü"), 2u);

  // A second run finds nothing new to merge.
  EXPECT_TRUE(value_or_fail(merge::auto_merge_after_sync(*pool)).empty());
}

TEST_F(AutoMerge, FailsOnlyWhenTheFirstRefreshFails) {
  strong_pair("zuv-a", "local:a", "11111111111");
  run("CREATE TRIGGER no_pairs BEFORE INSERT ON person_merge_candidates BEGIN SELECT RAISE(ABORT, 'no pairs'); END");
  auto merged = merge::auto_merge_after_sync(*pool);
  ASSERT_FALSE(merged);
  EXPECT_NE(merged.error().find("no pairs"), std::string::npos);
  EXPECT_EQ(merged_into("local:a"), "-");
}

TEST_F(AutoMerge, TheDesktopWrapperFollowsEachMergeWithItsOwnCount) {
  strong_pair("zuv-a", "local:a", "11111111111");
  strong_pair("zuv-b", "local:b", "22222222222");
  person("zuv-x", "zuv", "X*y Z*w", "Xay Zaw", "98765432109", 2);
  person("local:x", "local", "X*y Z*w", "Xay Zaw", "98765432109", 1);  // a role conflict stays pending
  auto state = std::make_shared<core::AppState>();
  state->pool->set(pool);
  auto events = state->events.subscribe();
  runtime::Runtime rt{2};
  core::AppHandle app{state, nullptr, rt.executor(), runtime::system_clock()};
  std::promise<void> done;
  runtime::spawn(rt.executor(), [](core::AppHandle a, std::shared_ptr<db::Pool> p,
                                   std::promise<void>& d) -> runtime::awaitable<void> {
    co_await core::auto_merge_after_command_sync(std::move(a), std::move(p), zuv::default_person_services());
    d.set_value();
  }(app, pool, done));
  ASSERT_EQ(done.get_future().wait_for(test::scaled(std::chrono::seconds(20))), std::future_status::ready);
  std::vector<std::string> raised;
  while (auto e = events.try_recv()) {
    std::string line(core::event_name(*e));
    if (auto* c = std::get_if<core::event::PersonMergeCandidatesChanged>(&*e)) line += " " + std::to_string(c->count);
    raised.push_back(line);
  }
  EXPECT_EQ(raised, (std::vector<std::string>{"individuals_synced", "plans_updated", "person_merge_candidates_changed 2",
                                              "individuals_synced", "plans_updated",
                                              "person_merge_candidates_changed 1"}));
}

TEST_F(AutoMerge, TheWrapperRaisesNothingWhenNothingIsMergedOrTheRunFails) {
  person("zuv-x", "zuv", "X*y Z*w", "Xay Zaw", "98765432109", 2);
  person("local:x", "local", "X*y Z*w", "Xay Zaw", "98765432109", 1);
  auto state = std::make_shared<core::AppState>();
  auto events = state->events.subscribe();
  runtime::Runtime rt{2};
  core::AppHandle app{state, nullptr, rt.executor(), runtime::system_clock()};
  LogCapture logs("warn");
  for (bool failing : {false, true}) {
    auto services = zuv::default_person_services();
    if (failing)
      services.auto_merge_after_sync = [](db::Pool&) -> std::expected<std::vector<merge::MergeResult>, std::string> {
        return std::unexpected(std::string("disk full"));
      };
    std::promise<void> done;
    runtime::spawn(rt.executor(), [](core::AppHandle a, std::shared_ptr<db::Pool> p, zuv::PersonServices s,
                                     std::promise<void>& d) -> runtime::awaitable<void> {
      co_await core::auto_merge_after_command_sync(std::move(a), std::move(p), std::move(s));
      d.set_value();
    }(app, pool, services, done));
    ASSERT_EQ(done.get_future().wait_for(test::scaled(std::chrono::seconds(20))), std::future_status::ready);
  }
  EXPECT_FALSE(events.try_recv());
  EXPECT_EQ(logs.count("senkron sonrası otomatik kişi birleştirme başarısız"), 1u);
  EXPECT_EQ(logs.count("disk full"), 1u);
}

}  // namespace
}  // namespace quorel::test
