// The local-person, deletion and profile routes over loopback HTTP: the answers, the audit
// records and events after a commit, and nothing of either after a refusal.
#include "db/log_capture.hpp"
#include "web_api/fixture.hpp"

#include <regex>

namespace quorel::test {
namespace {

class LocalPeopleRoutes : public WebServerTest {
 protected:
  void SetUp() override {
    WebServerTest::SetUp();
    add_user("yonetici", "Yönetici", "parola");
    cookie = "quorel_session=" + sign_in("yonetici", "parola");
    auto [tx, rx] = runtime::unbounded_channel<audit::AuditEntry>();
    state_->audit_sender->set(tx);
    audit.emplace(std::move(rx));
    events.emplace(events_.subscribe());
  }
  void TearDown() override {
    events.reset();
    WebServerTest::TearDown();
  }
  net::HttpResponse post(std::string_view route, std::string body) {
    return post_json(std::string("/api/") + std::string(route), std::move(body), {{"Cookie", cookie}});
  }
  // The names of the events raised so far, with their payloads.
  std::vector<std::string> raised() {
    std::vector<std::string> out;
    while (auto e = events->try_recv()) {
      std::string line(core::event_name(*e));
      if (auto* s = std::get_if<core::event::IndividualsSynced>(&*e)) line += " " + std::to_string(s->count);
      if (auto* c = std::get_if<core::event::PersonMergeCandidatesChanged>(&*e)) line += " " + std::to_string(c->count);
      out.push_back(line);
    }
    return out;
  }
  std::string cookie;
  std::optional<runtime::Receiver<audit::AuditEntry>> audit;
  std::optional<runtime::BroadcastReceiver<core::AppEvent>> events;
};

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

}  // namespace
}  // namespace quorel::test
