// The local-person, deletion and profile commands through the real dispatcher: the error values
// of each convention, and the audit, events and candidate refresh after a commit only.
#include "commands/people.hpp"
#include "fixture.hpp"
#include "runtime/runtime.hpp"
#include "support/dispatcher_fixture.hpp"

namespace quorel::test {
namespace {

class LocalPersonCommands : public DispatcherTest<PeopleDbTest> {};

TEST_F(LocalPersonCommands, WithoutAPoolThePeopleServiceCommandsAnswerInternalError) {
  for (const auto& [name, args] : std::vector<std::pair<std::string, nlohmann::json>>{
           {"create_local_person", {{"input", {{"full_name_plain", "A"}, {"individual_type", 1}}}}},
           {"soft_delete_person", {{"uuid", "z"}}},
           {"hard_delete_person", {{"uuid", "z"}}},
           {"preview_person_delete", {{"uuid", "z"}}}}) {
    auto r = call(name, args);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().value(), (nlohmann::json{{"kind", "internal_error"}})) << name;
  }
  EXPECT_EQ(call("set_person_manual", {{"uuid", "z"}}).error(), "pool_unavailable");
  EXPECT_FALSE(audit->try_recv());
}

TEST_F(LocalPersonCommands, CreateAuditsRaisesAndRefreshesAfterTheCommitOnly) {
  state->pool->set(pool);
  person("z1", "Ah**t Y****z");
  auto role = call("create_local_person", {{"input", {{"full_name_plain", " "}, {"individual_type", 0}}}});
  EXPECT_EQ(role.error().value(), (nlohmann::json{{"kind", "role_invalid"}}));
  EXPECT_FALSE(audit->try_recv());
  EXPECT_TRUE(raised().empty());

  auto created = call("create_local_person", {{"input", {{"full_name_plain", "Ahmet Yılmaz"}, {"individual_type", 1}}}});
  ASSERT_TRUE(created) << created.error();
  const auto uuid = nlohmann::json::parse(*created)["uuid"].get<std::string>();
  auto entry = audit->try_recv();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->event, "person.local_create");
  EXPECT_EQ(entry->data, (nlohmann::json{{"individual_type", 1}, {"uuid", uuid}}));
  EXPECT_EQ(raised(), (std::vector<std::string>{"individuals_synced 1", "person_merge_candidates_changed 1"}));

  // The guarded-write convention answers the bare code; the bridge turns it into its error body.
  auto manual = call("set_person_manual", {{"uuid", uuid}, {"plainName", "X"}});
  EXPECT_EQ(manual.error(), "person_local_requires_update");
  EXPECT_FALSE(audit->try_recv());

  auto masked = call("set_person_masked_overrides", {{"uuid", "z1"}, {"nameOverride", "Ahm*t Y****z"}});
  ASSERT_TRUE(masked) << masked.error();
  EXPECT_EQ(*masked, "null");
  EXPECT_EQ(audit->try_recv()->data, (nlohmann::json{{"has_name", true}, {"has_tc", false}, {"uuid", "z1"}}));
  EXPECT_EQ(raised(), (std::vector<std::string>{"person_merge_candidates_changed 1"}));

  auto hard = call("hard_delete_person", {{"uuid", uuid}});
  ASSERT_TRUE(hard) << hard.error();
  EXPECT_EQ(audit->try_recv()->data, (nlohmann::json{{"blockers", 0}, {"source", "local"}, {"uuid", uuid}}));
  EXPECT_EQ(raised(), (std::vector<std::string>{"individuals_synced 1", "person_merge_candidates_changed 0"}));
  auto gone = call("soft_delete_person", {{"uuid", uuid}});
  EXPECT_EQ(gone.error().value(), (nlohmann::json{{"kind", "person_not_found"}}));
}

}  // namespace
}  // namespace quorel::test
