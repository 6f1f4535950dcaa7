// The people commands through the real dispatcher: argument errors, the missing pool, the answers
// and error values, the audit record of the signed-in user, and the merge-candidate refresh.
#include "commands/people.hpp"
#include "fixture.hpp"
#include "people/error.hpp"
#include "runtime/runtime.hpp"
#include "support/dispatcher_fixture.hpp"
#include "zuv/person_services.hpp"

namespace quorel::test {
namespace {

using namespace std::chrono_literals;

class PeopleCommands : public DispatcherTest<PeopleDbTest> {
 protected:
  void install_pool() { state->pool->set(pool); }
};

TEST_F(PeopleCommands, WithoutAPoolEveryCommandAnswersPoolUnavailable) {
  LogCapture logs("warn");
  const std::pair<const char*, nlohmann::json> calls[] = {
      {"list_individuals", nlohmann::json::object()},
      {"list_educators", nlohmann::json::object()},
      {"get_db_stats", nlohmann::json::object()},
      {"get_individual_contact", {{"uuid", "z"}}},
      {"set_individual_contact", {{"uuid", "z"}}},
      {"set_individual_service", {{"uuid", "z"}}},
      {"set_educator_sort_order", {{"orderedUuids", nlohmann::json::array()}}},
      {"set_individual_show_in_planning", {{"uuid", "z"}, {"value", true}}},
      {"set_individual_visible_weekdays", {{"uuid", "z"}, {"mask", 1}}},
      {"set_individual_default_lesson_kind", {{"uuid", "z"}}},
  };
  for (const auto& [name, args] : calls) EXPECT_EQ(call(name, args).error(), "pool_unavailable") << name;
  EXPECT_TRUE(logs.lines().empty());
  EXPECT_FALSE(audit->try_recv());
}

TEST_F(PeopleCommands, ArgumentsAreCheckedBeforeAnythingElse) {
  EXPECT_EQ(call("set_individual_contact").error(),
            "invalid args `uuid` for command `set_individual_contact`: command set_individual_contact missing "
            "required key uuid");
  EXPECT_EQ(call("set_individual_show_in_planning", {{"uuid", "z"}, {"value", "true"}}).error(),
            "invalid args `value` for command `set_individual_show_in_planning`: invalid type: string \"true\", "
            "expected a boolean");
  auto mode = call("set_individual_service", {{"uuid", "z"}, {"returnServiceMode", "Other"}});
  EXPECT_TRUE(mode.error().text().find("unknown variant `Other`, expected one of `same`, `none`, `other`") !=
              std::string::npos)
      << mode.error();
  EXPECT_TRUE(call("set_individual_visible_weekdays", {{"uuid", "z"}, {"mask", 1.5}}).error().text().starts_with(
      "invalid args `mask` for command `set_individual_visible_weekdays`: invalid type: floating point"));
  EXPECT_TRUE(call("set_educator_sort_order", {{"orderedUuids", {"a", nullptr}}}).error().text().starts_with(
      "invalid args `orderedUuids`"));
}

TEST_F(PeopleCommands, WritesAnswerNullAndAreAuditedAsTheSignedInUser) {
  install_pool();
  person("z", "Z*y");
  person("e1", "A*i", 2);
  auto r = call("set_individual_contact", {{"uuid", "z"}, {"phone", "  0555  "}, {"extra", 1}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "null");
  EXPECT_EQ(call("get_individual_contact", {{"uuid", "z"}}).value(), R"("0555")");
  EXPECT_EQ(call("get_individual_contact", {{"uuid", "nobody"}}).value(), "null");
  auto entry = audit->try_recv();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->event, "person.set_contact_phone");
  EXPECT_EQ(entry->actor_id, 7);
  EXPECT_EQ(entry->actor_username, "ayse");
  EXPECT_EQ(entry->data, (nlohmann::json{{"present", true}, {"uuid", "z"}}));

  ASSERT_TRUE(call("set_individual_service",
                   {{"uuid", "z"}, {"serviceId", nullptr}, {"serviceNote", "x"}, {"returnServiceMode", nullptr}}));
  entry = audit->try_recv();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->data["pick"]["return_service_mode"], "same");
  EXPECT_EQ(entry->data["pick"]["note"], "x");

  EXPECT_EQ(call("set_educator_sort_order", {{"orderedUuids", {"e1", "z"}}}).error(), "educator_role_invalid");
  EXPECT_EQ(call("set_individual_visible_weekdays", {{"uuid", "z"}, {"mask", 300}}).error(), "visible_weekdays_invalid");
  EXPECT_EQ(call("set_individual_default_lesson_kind", {{"uuid", "nobody"}, {"kindId", 999}}).error(), "person_not_found");
  EXPECT_FALSE(audit->try_recv()) << "refusals are not audited";
  ASSERT_TRUE(call("set_individual_default_lesson_kind", {{"uuid", "z"}}));
  EXPECT_EQ(audit->try_recv()->data, (nlohmann::json{{"kind_id", nullptr}, {"uuid", "z"}}));
  EXPECT_FALSE(events->try_recv()) << "these writes raise no event";
}

TEST_F(PeopleCommands, ReadsAnswerTheRecordsAndTheDatabaseErrorText) {
  install_pool();
  EXPECT_EQ(call("list_individuals").value(), "[]");
  EXPECT_EQ(call("list_educators").value(), "[]");
  EXPECT_EQ(call("get_db_stats").value(), R"({"activities":0,"people":0})");
  person("e1", "A*i", 2);
  run("UPDATE individuals SET full_name_plain = 'Ali' WHERE uuid = 'e1'");
  EXPECT_EQ(call("list_educators").value(), R"([{"uuid":"e1","display_name":"Ali","source":"zuv"}])");
  EXPECT_EQ(call("list_individuals").value(),
            R"([{"uuid":"e1","full_name":"A*i","full_name_plain":"Ali","full_name_masked_override":null,)"
            R"("identity_number":null,"identity_number_plain":null,"identity_number_masked_override":null,)"
            R"("individual_type":2,"source":"zuv","deleted_at":null,"merged_into_uuid":null,"merged_at":null,)"
            R"("visible_weekdays":127,"show_in_planning":true,"sort_order":null,"default_lesson_kind_id":null,)"
            R"("service_id":null,"service_note":null,"return_service_mode":"same","return_service_id":null,)"
            R"("return_note":null}])");
  run("DROP TABLE activities");
  auto stats = call("get_db_stats");
  ASSERT_FALSE(stats);
  EXPECT_NE(stats.error().text().find("no such table: activities"), std::string::npos) << stats.error();
}

TEST_F(PeopleCommands, PeopleServiceErrorsAreObjectsWithSortedKeys) {
  auto reply = commands::people_error_reply(people::PeopleError::person_merged("t"));
  EXPECT_FALSE(reply.is_text());
  EXPECT_EQ(reply.text(), R"({"kind":"person_merged","target_uuid":"t"})");
  EXPECT_FALSE(reply == "person_merged");
}

TEST_F(PeopleCommands, TheCandidateRefreshAnnouncesTheCountOrOnlyWarns) {
  zuv::PersonServices services;
  services.refresh_merge_candidates = [](db::Pool&) -> std::expected<std::uint64_t, std::string> { return 3; };
  run_async(commands::refresh_merge_candidates_after_command(app, pool, services));
  auto e = events->try_recv();
  ASSERT_TRUE(e);
  EXPECT_EQ(core::event_name(*e), "person_merge_candidates_changed");
  EXPECT_EQ(core::event_payload(*e).dump(), "3");

  services.refresh_merge_candidates = [](db::Pool&) -> std::expected<std::uint64_t, std::string> {
    return std::unexpected(std::string("database is locked"));
  };
  LogCapture logs("warn");
  run_async(commands::refresh_merge_candidates_after_command(app, pool, services));
  EXPECT_FALSE(events->try_recv());
  EXPECT_EQ(logs.count("kişi birleştirme adayları yenilenemedi error=\"database is locked\""), 1u);
}

}  // namespace
}  // namespace quorel::test
