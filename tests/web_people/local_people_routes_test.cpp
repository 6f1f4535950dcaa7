// The local-person, deletion and profile routes over loopback HTTP: the answers, the audit
// records and events after a commit, and nothing of either after a refusal.
#include "db/log_capture.hpp"
#include "web_people/routes_fixture.hpp"

#include <regex>

namespace quorel::test {
namespace {

class LocalPeopleRoutes : public SignedInRoutesTest {};

TEST_F(LocalPeopleRoutes, CreateFindsTheMaskedTwinAndRefusesDuplicates) {
  exec("INSERT INTO individuals(uuid, full_name, individual_type) VALUES ('z1', 'Ah**t Y****z', 1)");
  auto created = post("create_local_person", R"({"input":{"full_name_plain":"Ahmet Yılmaz","individual_type":1,)"
                                             R"("identity_number_plain":"12345678901"}})");
  ASSERT_EQ(created.status, 200) << created.body;
  auto body = nlohmann::json::parse(created.body);
  const auto uuid = body["uuid"].get<std::string>();
  EXPECT_TRUE(std::regex_match(uuid, std::regex("^local:[0-9a-f-]{36}$"))) << uuid;
  EXPECT_EQ(value<std::string>("SELECT evidence || ' ' || status FROM person_merge_candidates"),
            "masked_name_only pending");
  auto entry = audit->try_recv();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->event, "person.local_create");
  EXPECT_EQ(entry->data.dump(), R"({"individual_type":1,"uuid":")" + uuid + R"("})");
  EXPECT_EQ(raised(), (std::vector<std::string>{"individuals_synced 1", "person_merge_candidates_changed 1"}));

  auto role = post("create_local_person", R"({"input":{"full_name_plain":"Ali","individual_type":0}})");
  EXPECT_EQ(role.status, 400);
  EXPECT_EQ(role.body, R"({"kind":"role_invalid"})");
  auto dup = post("create_local_person", R"({"input":{"full_name_plain":"Başka","individual_type":2,)"
                                         R"("identity_number_plain":"123 456 789 01"}})");
  EXPECT_EQ(dup.status, 409);
  auto dup_body = nlohmann::json::parse(dup.body);
  EXPECT_EQ(dup_body["kind"], "identity_duplicate");
  ASSERT_EQ(dup_body["candidates"].size(), 1u);
  EXPECT_EQ(dup_body["candidates"][0]["uuid"], uuid);
  EXPECT_FALSE(audit->try_recv());
  EXPECT_TRUE(raised().empty());

  auto updated = post("update_local_person", R"({"input":{"uuid":")" + uuid + R"(","full_name_plain":"Ahmet Kaya"}})");
  ASSERT_EQ(updated.status, 200) << updated.body;
  EXPECT_EQ(nlohmann::json::parse(updated.body)["full_name"], "A***t K**a");
  EXPECT_EQ(audit->try_recv()->event, "person.local_update");
  // The name no longer matches: the candidate is stale and the count is 0.
  EXPECT_EQ(raised(), (std::vector<std::string>{"individuals_synced 1", "person_merge_candidates_changed 0"}));
  auto zuv = post("update_local_person", R"({"input":{"uuid":"z1","full_name_plain":"X"}})");
  EXPECT_EQ(zuv.status, 409);
  EXPECT_EQ(zuv.body, R"({"kind":"person_not_local"})");
}

TEST_F(LocalPeopleRoutes, DeleteRestoreAndHardDelete) {
  auto created = post("create_local_person", R"({"input":{"full_name_plain":"Can Ak","individual_type":1,"phone":"05"}})");
  ASSERT_EQ(created.status, 200);
  const auto uuid = nlohmann::json::parse(created.body)["uuid"].get<std::string>();
  exec("INSERT INTO individuals(uuid, full_name, individual_type) VALUES ('z1', 'C*n A*', 1)");
  exec("INSERT INTO person_merge_candidates (person_a_uuid, person_b_uuid, evidence, evidence_fingerprint)"
       " VALUES (?1, 'z1', 'masked_name_only', 'f')", uuid);
  while (audit->try_recv()) {
  }
  raised();

  auto soft = post("soft_delete_person", R"({"uuid":")" + uuid + R"("})");
  ASSERT_EQ(soft.status, 200);
  EXPECT_FALSE(nlohmann::json::parse(soft.body)["deleted_at"].is_null());
  EXPECT_EQ(audit->try_recv()->data.dump(), R"({"source":"local","uuid":")" + uuid + R"("})");
  auto restored = post("restore_person", R"({"uuid":")" + uuid + R"("})");
  ASSERT_EQ(restored.status, 200);
  EXPECT_TRUE(nlohmann::json::parse(restored.body)["deleted_at"].is_null());
  EXPECT_EQ(audit->try_recv()->event, "person.restore");
  EXPECT_EQ(post("restore_person", R"({"uuid":"none"})").body, R"({"kind":"person_not_found"})");

  auto hard = post("hard_delete_person", R"({"uuid":")" + uuid + R"("})");
  ASSERT_EQ(hard.status, 200) << hard.body;
  EXPECT_EQ(hard.body, R"({"uuid":")" + uuid + R"(","source":"local","may_reappear_after_sync":false})");
  auto entry = audit->try_recv();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->event, "person.hard_delete");
  EXPECT_EQ(entry->data.dump(), R"({"blockers":0,"source":"local","uuid":")" + uuid + R"("})");
  EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM individuals WHERE uuid = ?", uuid), 0);
  EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM individual_contact"), 0);
  EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM person_merge_candidates"), 0);
}

TEST_F(LocalPeopleRoutes, ProfileCorrectionsAnswerOkAndRefuseLocalPeople) {
  exec("INSERT INTO individuals(uuid, full_name, individual_type) VALUES ('z1', 'Ah**t', 1)");
  exec("INSERT INTO individuals(uuid, full_name, individual_type, source) VALUES ('l1', 'A***t', 1, 'local')");
  auto ok = post("set_person_manual", R"({"uuid":"z1","plain_name":" Ahmet "})");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, R"({"ok":true})");
  EXPECT_EQ(value<std::string>("SELECT full_name_plain FROM individuals WHERE uuid = 'z1'"), "Ahmet");
  auto entry = audit->try_recv();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->data.dump(), R"({"has_name":true,"has_tc":false,"uuid":"z1"})");
  EXPECT_EQ(raised(), (std::vector<std::string>{"person_merge_candidates_changed 0"}));

  auto local = post("set_person_masked_overrides", R"({"uuid":"l1","name_override":"X"})");
  EXPECT_EQ(local.status, 409);
  EXPECT_EQ(local.body, R"({"kind":"person_local_requires_update"})");
  EXPECT_FALSE(audit->try_recv());
  EXPECT_TRUE(raised().empty());
}

// Texts no real person has are refused with their kind before anything is written, on every
// route that takes one; the caps count characters, not bytes.
TEST_F(LocalPeopleRoutes, OverlongPersonTextsAreRefusedAndNothingIsWritten) {
  exec("INSERT INTO individuals(uuid, full_name, individual_type) VALUES ('z1', 'Ah**t', 1)");
  auto created = post("create_local_person", R"({"input":{"full_name_plain":"Can Ak","individual_type":1,"phone":"05"}})");
  ASSERT_EQ(created.status, 200);
  const auto uuid = nlohmann::json::parse(created.body)["uuid"].get<std::string>();
  while (audit->try_recv()) {
  }
  raised();

  std::string name_at_cap;
  for (int i = 0; i < 200; ++i) name_at_cap += "ş";
  const std::string long_name = name_at_cap + "a";
  const std::string huge_name(1 << 20, 'a');
  const std::string long_number = "123 456 789 01" + std::string(19, ' ') + "x";  // 34 characters
  const std::string long_phone(51, '5');
  auto local = [&](const std::string& fields) { return R"({"input":{"uuid":")" + uuid + R"(",)" + fields + "}}"; };
  struct Case {
    std::string route;
    std::string body;
    std::string kind;
  };
  const std::vector<Case> cases = {
      {"create_local_person", R"({"input":{"individual_type":1,"full_name_plain":")" + huge_name + R"("}})", "name_too_long"},
      {"create_local_person", R"({"input":{"individual_type":1,"full_name_plain":")" + long_name + R"("}})", "name_too_long"},
      {"create_local_person",
       R"({"input":{"individual_type":1,"full_name_plain":"Ali","identity_number_plain":")" + long_number + R"("}})",
       "identity_invalid"},
      {"create_local_person", R"({"input":{"individual_type":1,"full_name_plain":"Ali","phone":")" + long_phone + R"("}})",
       "phone_too_long"},
      {"update_local_person", local(R"("full_name_plain":")" + long_name + R"(")"), "name_too_long"},
      {"update_local_person", local(R"("full_name_plain":"Can Ak","phone":")" + long_phone + R"(")"), "phone_too_long"},
      {"set_individual_contact", R"({"uuid":")" + uuid + R"(","phone":")" + long_phone + R"("})", "phone_too_long"},
      {"set_person_masked_overrides", R"({"uuid":"z1","name_override":")" + long_name + R"("})", "name_too_long"},
      {"set_person_masked_overrides", R"({"uuid":"z1","tc_override":")" + long_number + R"("})", "identity_invalid"},
      {"set_person_manual", R"({"uuid":"z1","plain_name":")" + huge_name + R"("})", "name_too_long"},
  };
  auto stored = [&] {
    return value<std::string>(
               "SELECT group_concat(quote(uuid) || quote(full_name) || quote(full_name_plain) ||"
               " quote(full_name_masked_override) || quote(identity_number_plain) ||"
               " quote(identity_number_masked_override) || quote(updated_at), ';') FROM individuals")
               .value_or("") +
           value<std::string>("SELECT group_concat(quote(uuid) || quote(phone), ';') FROM individual_contact").value_or("");
  };
  const auto before = stored();
  for (const auto& c : cases) {
    auto r = post(c.route, c.body);
    EXPECT_EQ(r.status, 400) << c.route << " " << c.kind;
    EXPECT_EQ(r.body, R"({"kind":")" + c.kind + R"("})") << c.route;
  }
  EXPECT_EQ(stored(), before);
  EXPECT_FALSE(audit->try_recv());
  EXPECT_TRUE(raised().empty());

  auto at_cap = post("update_local_person", local(R"("full_name_plain":" )" + name_at_cap + R"( ","phone":")" +
                                                  std::string(50, '5') + R"(")"));
  ASSERT_EQ(at_cap.status, 200) << at_cap.body;
  EXPECT_EQ(value<std::string>("SELECT full_name_plain FROM individuals WHERE uuid = ?1", uuid), name_at_cap);
  EXPECT_EQ(value<std::string>("SELECT phone FROM individual_contact WHERE uuid = ?1", uuid), std::string(50, '5'));
}

// Text after the JSON value of a body makes the body malformed: it is refused as such and the
// route does nothing, where reading the first value would have applied it.
TEST_F(LocalPeopleRoutes, TrailingTextAfterTheBodyIsRefusedAndNothingIsApplied) {
  auto created = post("create_local_person", R"({"input":{"full_name_plain":"Can Ak","individual_type":1}})");
  ASSERT_EQ(created.status, 200);
  const auto uuid = nlohmann::json::parse(created.body)["uuid"].get<std::string>();
  while (audit->try_recv()) {
  }
  raised();
  const std::string one = R"({"uuid":")" + uuid + R"("})";
  const std::string prefix = "Failed to parse the request body as JSON: trailing characters at line 1 column ";
  struct Case {
    std::string route;
    std::string body;
    std::string refusal;  // empty: the body passes
  };
  const std::string masked = R"({"uuid":")" + uuid + R"(","mask":5})";
  const std::vector<Case> cases = {
      {"soft_delete_person", one + " trailing", prefix + std::to_string(one.size() + 2)},
      {"soft_delete_person", one + one, prefix + std::to_string(one.size() + 1)},
      {"soft_delete_person", one + ",", prefix + std::to_string(one.size() + 1)},
      {"soft_delete_person", one + "]", prefix + std::to_string(one.size() + 1)},
      {"set_individual_visible_weekdays", masked + " trailing", prefix + std::to_string(masked.size() + 2)},
      {"set_individual_visible_weekdays", masked + "\n{}", "Failed to parse the request body as JSON: trailing characters at line 2 column 1"},
  };
  for (const auto& c : cases) {
    auto r = post(c.route, c.body);
    EXPECT_EQ(r.status, 400) << c.body;
    EXPECT_EQ(r.body, c.refusal) << c.body;
  }
  EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM individuals WHERE uuid = ?1 AND deleted_at IS NULL"
                                " AND visible_weekdays = 127", uuid),
            1);
  EXPECT_FALSE(audit->try_recv());
  EXPECT_TRUE(raised().empty());

  // White space after the value is no trailing text.
  auto spaced = post("set_individual_visible_weekdays", masked + " \r\n\t ");
  EXPECT_EQ(spaced.status, 200) << spaced.body;
  auto deleted = post("soft_delete_person", "\n " + one + "\n");
  EXPECT_EQ(deleted.status, 200) << deleted.body;
  EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM individuals WHERE uuid = ?1 AND deleted_at IS NOT NULL"
                                " AND visible_weekdays = 5", uuid),
            1);
}

}  // namespace
}  // namespace quorel::test
