// Local people, deletion and restore, and the Zuv profile corrections on a real database file:
// the stored columns, the duplicate search, the refusals that leave every table unchanged, and
// the late failures that roll the whole attempt back.
#include "fixture.hpp"
#include "people/deletion.hpp"
#include "people/local.hpp"
#include "people/writes.hpp"

#include <regex>

namespace quorel::test {
namespace {

using people::PeopleErrorKind;

class LocalPeople : public PeopleDbTest {
 protected:
  people::CreateLocalPersonInput input(std::string name, std::optional<std::string> tc = std::nullopt, int type = 1) {
    people::CreateLocalPersonInput in;
    in.full_name_plain = std::move(name);
    in.identity_number_plain = std::move(tc);
    in.individual_type = type;
    return in;
  }
  void session_screen(const std::string& code, const std::string& config) {
    run("INSERT INTO screens (name, kind, mode, access_code, password_enc, password_nonce, kdf_salt, config_json)"
        " VALUES ('s', 'educator_session_tracking', 'local', ?1, x'00', x'00', x'00', ?2)",
        code, config);
  }
  // Every row of the three tables a local-person write touches, as text.
  std::string snapshot() {
    auto conn = value_or_fail(pool->acquire());
    std::string out;
    for (const char* sql : {"SELECT * FROM individuals ORDER BY uuid", "SELECT * FROM individual_contact ORDER BY uuid",
                            "SELECT * FROM person_merge_candidates ORDER BY person_a_uuid, person_b_uuid"}) {
      auto r = conn->for_each(sql, [&out](const db::Statement& st) {
        for (int i = 0; i < st.column_count(); ++i) out += (st.is_null(i) ? "<null>" : st.column_text(i)) + "|";
        out += "\n";
      });
      EXPECT_TRUE(r) << r.error();
      out += "--\n";
    }
    return out;
  }
};

TEST_F(LocalPeople, CreateStoresNormalisedAndMaskedValuesWithTheContact) {
  auto in = input("  Abcd   Efg Hijkl ", "123 456-789.0/1");
  in.phone = "  0555 111 22 33 ";
  in.visible_weekdays = 0;
  in.show_in_planning = false;
  auto made = people::create_local_person_tx(*pool, in);
  ASSERT_TRUE(made) << made.error().code();
  const auto& created = *made;
  EXPECT_TRUE(std::regex_match(created.uuid, std::regex("^local:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")))
      << created.uuid;
  EXPECT_EQ(created.full_name_plain, "Abcd Efg Hijkl");
  EXPECT_EQ(created.full_name, "A**d E*g H***l");
  EXPECT_EQ(created.identity_number_plain, "12345678901");
  EXPECT_EQ(created.identity_number, "1*********1");
  EXPECT_EQ(created.source, people::PersonSource::local);
  EXPECT_EQ(created.visible_weekdays, 0);
  EXPECT_FALSE(created.show_in_planning);
  EXPECT_EQ(phone_of(created.uuid), "0555 111 22 33");
  EXPECT_NE(column(created.uuid, "plain_updated_at"), "<null>");
}

TEST_F(LocalPeople, InputErrorsComeFirstInTheirOrderAndTouchNothing) {
  const auto before = snapshot();
  struct Case {
    people::CreateLocalPersonInput in;
    PeopleErrorKind expected;
  };
  auto weekdays = input("Ali", "1");
  weekdays.visible_weekdays = 128;
  auto negative = input("Ali");
  negative.visible_weekdays = -1;
  const Case cases[] = {
      {input(" ", "x", 3), PeopleErrorKind::role_invalid},
      {input(" ", "x", 0), PeopleErrorKind::role_invalid},
      {input("\u00a0", "x"), PeopleErrorKind::name_empty},
      {weekdays, PeopleErrorKind::visible_weekdays_invalid},
      {negative, PeopleErrorKind::visible_weekdays_invalid},
      {input("Ali", "1234567890"), PeopleErrorKind::identity_invalid},
      {input("Ali", "1234567890a"), PeopleErrorKind::identity_invalid},
  };
  for (const auto& c : cases) {
    auto r = people::create_local_person_tx(*pool, c.in);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), c.expected) << c.in.full_name_plain;
  }
  EXPECT_EQ(snapshot(), before);
}

TEST_F(LocalPeople, DuplicateNumbersListEveryHolderWithItsStandingPerson) {
  person("z-alive", "Ah**t", 1);
  run("UPDATE individuals SET identity_number_plain = '123 45678901' WHERE uuid = 'z-alive'");
  person("a-deleted", "X", 2, "local");
  run("UPDATE individuals SET identity_number_plain = '12345678901', deleted_at = 'd' WHERE uuid = 'a-deleted'");
  person("m-merged", "Y", 1, "local");
  run("UPDATE individuals SET identity_number_plain = '12345678901', merged_into_uuid = 'z-alive' WHERE uuid = 'm-merged'");
  person("other", "Y", 1, "local");
  run("UPDATE individuals SET identity_number_plain = '12345678902' WHERE uuid = 'other'");
  const auto before = snapshot();

  auto r = people::create_local_person_tx(*pool, input("Ahmet", "12345678901"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), PeopleErrorKind::identity_duplicate);
  EXPECT_EQ(r.error().web_json(),
            R"({"kind":"identity_duplicate","candidates":[)"
            R"({"uuid":"a-deleted","source":"local","deleted_at":"d","merged_into_uuid":null,)"
            R"("canonical":{"uuid":"a-deleted","deleted":true,"individual_type":2}},)"
            R"({"uuid":"m-merged","source":"local","deleted_at":null,"merged_into_uuid":"z-alive",)"
            R"("canonical":{"uuid":"z-alive","deleted":false,"individual_type":1}},)"
            R"({"uuid":"z-alive","source":"zuv","deleted_at":null,"merged_into_uuid":null,)"
            R"("canonical":{"uuid":"z-alive","deleted":false,"individual_type":1}}]})");
  EXPECT_EQ(snapshot(), before);

  // The person being edited is no duplicate of itself, nor of the people merged into it.
  run("UPDATE individuals SET identity_number_plain = NULL WHERE uuid = 'a-deleted'");
  run("UPDATE individuals SET source = 'local' WHERE uuid = 'z-alive'");
  people::UpdateLocalPersonInput up;
  up.uuid = "z-alive";
  up.full_name_plain = "Ahmet";
  up.identity_number_plain = "12345678901";
  auto updated = people::update_local_person_tx(*pool, up);
  ASSERT_TRUE(updated) << updated.error().code();
  EXPECT_EQ(updated->identity_number_plain, "12345678901");
}

TEST_F(LocalPeople, UpdateRefusesPeopleItMayNotEdit) {
  person("z", "Zuv");
  person("d", "Del", 1, "local");
  run("UPDATE individuals SET deleted_at = 'x' WHERE uuid = 'd'");
  person("m", "Mer", 1, "local");
  run("UPDATE individuals SET merged_into_uuid = 'z' WHERE uuid = 'm'");
  const auto before = snapshot();
  for (const auto& [uuid, code] : std::vector<std::pair<std::string, std::string>>{
           {"none", "person_not_found"}, {"z", "person_not_local"}, {"d", "person_deleted"}, {"m", "person_merged"}}) {
    people::UpdateLocalPersonInput up;
    up.uuid = uuid;
    up.full_name_plain = "Name";
    auto r = people::update_local_person_tx(*pool, up);
    ASSERT_FALSE(r) << uuid;
    EXPECT_EQ(r.error().code(), code) << uuid;
    if (uuid == "m") {
      EXPECT_EQ(r.error().target_uuid(), "z");
    }
  }
  EXPECT_EQ(snapshot(), before);
}

TEST_F(LocalPeople, UpdateRewritesEveryFieldAndDropsABlankPhone) {
  auto in = input("Ali Veli", "12345678901");
  in.phone = "0555";
  auto created = people::create_local_person_tx(*pool, in);
  ASSERT_TRUE(created);
  run("UPDATE individuals SET fetched_at = 'f', updated_at = 'u', plain_updated_at = 'p' WHERE uuid = ?",
      created->uuid);
  people::UpdateLocalPersonInput up;
  up.uuid = created->uuid;
  up.full_name_plain = "Ali  Can";
  up.phone = "   ";
  auto updated = people::update_local_person_tx(*pool, up);
  ASSERT_TRUE(updated) << updated.error().code();
  EXPECT_EQ(updated->full_name, "A*i C*n");
  EXPECT_EQ(updated->identity_number_plain, std::nullopt);
  EXPECT_EQ(updated->identity_number, std::nullopt);
  EXPECT_EQ(updated->individual_type, 1);
  EXPECT_EQ(phone_of(created->uuid), "<none>");
  EXPECT_EQ(column(created->uuid, "fetched_at"), "f");
  EXPECT_NE(column(created->uuid, "updated_at"), "u");
  EXPECT_NE(column(created->uuid, "plain_updated_at"), "p");
}

TEST_F(LocalPeople, ALateFailureRollsBackThePersonAndItsContact) {
  run("CREATE TRIGGER no_contact BEFORE INSERT ON individual_contact BEGIN SELECT RAISE(ABORT, 'no contact'); END");
  const auto before = snapshot();
  auto in = input("Ali", "12345678901");
  in.phone = "0555";
  LogCapture logs("error");
  auto r = people::create_local_person_tx(*pool, in);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), PeopleErrorKind::internal_error);
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(logs.count("write person contact"), 1u);
}

TEST_F(LocalPeople, SoftDeleteAndRestoreFollowThePersonsState) {
  person("p", "P");
  person("m", "M");
  run("UPDATE individuals SET merged_into_uuid = 'p', deleted_at = 'x' WHERE uuid = 'm'");
  auto deleted = people::soft_delete_person(*pool, "p");
  ASSERT_TRUE(deleted);
  ASSERT_TRUE(deleted->deleted_at);
  run("UPDATE individuals SET deleted_at = 'first' WHERE uuid = 'p'");
  EXPECT_EQ(people::soft_delete_person(*pool, "p")->deleted_at, "first");
  EXPECT_EQ(people::restore_person(*pool, "p")->deleted_at, std::nullopt);
  EXPECT_EQ(people::restore_person(*pool, "p")->deleted_at, std::nullopt);

  EXPECT_EQ(people::soft_delete_person(*pool, "none").error().code(), "person_not_found");
  EXPECT_EQ(people::restore_person(*pool, "none").error().code(), "person_not_found");
  auto merged = people::soft_delete_person(*pool, "m");
  EXPECT_EQ(merged.error().web_json(), R"({"kind":"person_merged","target_uuid":"p"})");
  EXPECT_EQ(people::restore_person(*pool, "m").error().web_json(),
            R"({"kind":"merged_person_not_restorable","target_uuid":"p"})");
  EXPECT_EQ(column("m", "deleted_at"), "x");
}

TEST_F(LocalPeople, HardDeleteNeedsNoLineageAndNoReferences) {
  person("free", "F", 1, "local");
  person("other", "O", 1, "local");
  run("INSERT INTO individual_contact (uuid, phone) VALUES ('free', '1')");
  run("INSERT INTO person_merge_candidates (person_a_uuid, person_b_uuid, evidence, evidence_fingerprint)"
      " VALUES ('free', 'other', 'plain_tc_exact', 'f'), ('a', 'free', 'plain_tc_exact', 'f')");
  person("act", "A");
  run("INSERT INTO activities (uuid, individual_uuid, activity_type, activity_time, server_created_at,"
      " server_updated_at) VALUES ('x', 'act', 'entry', 't', 't', 't')");
  person("hist", "H");
  run("INSERT INTO person_merge_history (id, source_uuid, target_uuid) VALUES ('h', 'gone', 'hist')");
  person("scr", "S", 2);
  session_screen("s1", R"({"educator_uuid":"scr"})");
  session_screen("s2", R"({"educator_uuid":7,"x":"free"})");

  auto preview = people::preview_person_delete(*pool, "act");
  ASSERT_TRUE(preview);
  EXPECT_FALSE(preview->hard_delete_eligible);
  EXPECT_EQ(preview->references.activities, 1);
  EXPECT_TRUE(preview->may_reappear_after_sync);

  const auto before = snapshot();
  auto refused = people::hard_delete_person(*pool, "act");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), PeopleErrorKind::hard_delete_has_references);
  EXPECT_EQ(refused.error().references().activities, 1);
  EXPECT_EQ(people::hard_delete_person(*pool, "hist").error().kind(), PeopleErrorKind::hard_delete_lineage_exists);
  EXPECT_EQ(people::hard_delete_person(*pool, "scr").error().references().educator_session_screens, 1);
  EXPECT_EQ(people::hard_delete_person(*pool, "none").error().kind(), PeopleErrorKind::person_not_found);
  EXPECT_EQ(snapshot(), before);

  // A late failure keeps the candidates and the contact with the person.
  run("CREATE TRIGGER keep BEFORE DELETE ON individuals BEGIN SELECT RAISE(ABORT, 'kept'); END");
  {
    LogCapture logs("error");
    EXPECT_EQ(people::hard_delete_person(*pool, "free").error().kind(), PeopleErrorKind::internal_error);
  }
  EXPECT_EQ(snapshot(), before);
  run("DROP TRIGGER keep");

  EXPECT_TRUE(people::preview_person_delete(*pool, "free")->hard_delete_eligible);
  auto removed = people::hard_delete_person(*pool, "free");
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->source, people::PersonSource::local);
  EXPECT_FALSE(removed->may_reappear_after_sync);
  EXPECT_EQ(column("free", "uuid"), "<none>");
  EXPECT_EQ(phone_of("free"), "<none>");
  EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM person_merge_candidates"), 0);

  // An unreadable session screen blocks every hard delete.
  session_screen("s3", "{broken");
  LogCapture warns("warn");
  EXPECT_EQ(people::hard_delete_person(*pool, "other").error().kind(), PeopleErrorKind::hard_delete_has_references);
  EXPECT_GE(warns.count("invalid educator session config blocks person hard delete"), 1u);
}

TEST_F(LocalPeople, ProfileCorrectionsWriteOnlyLiveZuvPeople) {
  person("z", "Ah**t");
  person("l", "L", 1, "local");
  run("UPDATE individuals SET updated_at = 'u', plain_updated_at = NULL, full_name_plain = 'old' WHERE uuid = 'z'");
  auto masked = people::set_person_masked_overrides(*pool, "z", std::string("  Ahm*t "), std::string(" \t "));
  ASSERT_TRUE(masked) << masked.error();
  EXPECT_EQ(masked->event, "person.set_masked_overrides");
  EXPECT_EQ(masked->data, (nlohmann::json{{"has_name", true}, {"has_tc", false}, {"uuid", "z"}}));
  EXPECT_EQ(column("z", "full_name_masked_override"), "Ahm*t");
  EXPECT_EQ(column("z", "identity_number_masked_override"), "<null>");
  EXPECT_EQ(column("z", "plain_updated_at"), "<null>");

  auto manual = people::set_person_manual(*pool, "z", std::nullopt, std::string(" 123 45 "));
  ASSERT_TRUE(manual) << manual.error();
  EXPECT_EQ(column("z", "full_name_plain"), "<null>");
  EXPECT_EQ(column("z", "identity_number_plain"), "123 45");
  EXPECT_NE(column("z", "plain_updated_at"), "<null>");
  EXPECT_EQ(column("z", "updated_at"), "u");

  EXPECT_EQ(people::set_person_manual(*pool, "l", std::string("X"), std::nullopt).error(),
            "person_local_requires_update");
  EXPECT_EQ(column("l", "full_name_plain"), "<null>");
  EXPECT_EQ(people::set_person_masked_overrides(*pool, "none", std::nullopt, std::nullopt).error(), "person_not_found");
}

}  // namespace
}  // namespace quorel::test
