// The merge preview and the merge on a real database file: what the preview reports, every
// reference the merge moves, the history it writes, the repeated request, the refusals in their
// order with the database left exactly as it was, and a late failure that leaves no trace.
#include "db/log_capture.hpp"
#include "merge_fixture.hpp"

#include <algorithm>
#include <functional>
#include <regex>

namespace quorel::test {
namespace {

using namespace std::string_literals;

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

class PersonMerge : public MergeDbTest {
 protected:
  // The source refers to everything a merge moves; the target has a plan of its own and shares
  // two plans with the source.
  void seed_references() {
    seed_pair();
    activity("a1", kLocal, "2025-03-10T09:05:00+03:00");
    activity("a2", kLocal, "2025-03-12T09:05:00+03:00");
    activity("a3", kZuv, "2025-03-14T10:00:00+03:00");
    plan("2025-03-11T09:00:00+03:00", "2025-03-11T09:40:00+03:00", std::nullopt, kLocal);
    edu_plan = plan("2025-03-15T09:00:00+03:00", "2025-03-15T09:40:00+03:00", kLocal);
    both = plan("2025-03-10T09:00:00+03:00", "2025-03-10T09:40:00+03:00");
    t_row = plan_student(both, kZuv, std::nullopt, "T-ext");
    s_row = plan_student(both, kLocal, "111", "S-ext", 5);
    twice = plan("2025-03-12T09:00:00+03:00", "2025-03-12T09:40:00+03:00");
    s2a = plan_student(twice, kLocal);
    s2b = plan_student(twice, kLocal, "222", "X", 7);
    shared = plan("2025-03-13T09:00:00+03:00", "2025-03-13T09:40:00+03:00");
    t3a = plan_student(shared, kZuv);
    t3b = plan_student(shared, kZuv);
    s3 = plan_student(shared, kLocal, "333");
    run("INSERT INTO users (username, display_name, password_hash, account_type, scoped_educator_uuid)"
        " VALUES ('m', 'M', 'h', 'mobile', ?1)",
        std::string(kLocal));
    run("INSERT INTO external_person_links (provider, external_kind, external_id, zuv_uuid)"
        " VALUES ('lila', 'student', 'e1', ?1)",
        std::string(kLocal));
    run("INSERT INTO individual_contact (uuid, phone) VALUES (?1, '555'), (?2, '444')", std::string(kLocal),
        std::string(kZuv));
    follow = screen("educator_session_tracking", R"({"zeta":1,"educator_uuid":"local:aaaa","alpha":[2]})");
    other_case = screen("educator_session_tracking", R"({"educator_uuid":"LOCAL:AAAA"})");
    empty = screen("educator_session_tracking", "{}");
    not_object = screen("educator_session_tracking", R"(["local:aaaa"])");
    other_kind = screen("live_feed", R"({"educator_uuid":"local:aaaa"})");
    person("local:alias", "local", "x", "Eski", std::nullopt);
    run("UPDATE individuals SET merged_into_uuid = ?1, merged_at = '2024-01-01 00:00:00' WHERE uuid = 'local:alias'",
        std::string(kLocal));
  }
  std::string plan_students() {
    auto conn = value_or_fail(pool->acquire());
    std::string out;
    auto r = conn->for_each(
        "SELECT id, plan_id, student_zuv_uuid, COALESCE(student_identity_number, '-'),"
        " COALESCE(student_external_id, '-'), COALESCE(service_id, '-'), COALESCE(service_note, '-')"
        " FROM plan_students ORDER BY id",
        [&out](const db::Statement& st) {
          for (int i = 0; i < 7; ++i) out += st.column_text(i) + (i < 6 ? "," : ";");
        });
    EXPECT_TRUE(r) << r.error();
    return out;
  }
  std::string row(std::int64_t id, std::int64_t plan_id, const std::string& uuid, const std::string& rest) {
    return std::to_string(id) + "," + std::to_string(plan_id) + "," + uuid + "," + rest + ";";
  }

  std::int64_t edu_plan = 0, both = 0, twice = 0, shared = 0;
  std::int64_t t_row = 0, s_row = 0, s2a = 0, s2b = 0, t3a = 0, t3b = 0, s3 = 0;
  std::int64_t follow = 0, other_case = 0, empty = 0, not_object = 0, other_kind = 0;
};

TEST_F(PersonMerge, PreviewReportsReferencesChoicesAndRevisionWithoutWriting) {
  seed_references();
  const auto before = snapshot();
  const auto p = preview();
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(p.source.uuid, kLocal);
  EXPECT_EQ(p.source.display_name, "Ayşe   Kaya");
  EXPECT_EQ(p.evidence, "plain_tc_exact");
  EXPECT_EQ(p.evidence_fingerprint, value<std::string>("SELECT evidence_fingerprint FROM person_merge_candidates"));
  EXPECT_EQ(p.references, (merge::MergeReferenceCounts{2, 1, 1, 4, 1, 1, 1, 1, 1}));
  EXPECT_TRUE(p.plan_conflicts.empty());
  EXPECT_EQ(p.source_choices.full_name_plain, "  Ayşe   Kaya ");
  EXPECT_EQ(p.source_choices.phone, "555");
  EXPECT_EQ(p.recommended_choices,
            (merge::MergeChoices{"Ayşe Kaya", "12345678901", "444", true, 127, std::nullopt, false}));
  EXPECT_TRUE(p.target_locked);
  EXPECT_TRUE(std::regex_match(p.merge_revision, std::regex("^[0-9a-f]{64}$")));
  // The pair is found whichever side is named first; the direction is still checked.
  EXPECT_EQ(merge::preview_person_merge_counts(*pool, kZuv, kLocal).error(), "merge_target_must_be_zuv");
  // Asked twice over an unchanged database, the revision is the same.
  EXPECT_EQ(preview().merge_revision, p.merge_revision);
}

TEST_F(PersonMerge, PreviewRefusalsInOrder) {
  seed_pair();
  person("local:bbbb", "local", "B", "Bora", std::nullopt);
  person("local:role", "local", "A*** K***", "Ayşe Kaya", "12345678901", 2);
  const std::tuple<std::string, std::string, std::function<void()>, std::string> cases[] = {
      {"nobody", "nobody-either", [] {}, "person_not_found"},
      {kLocal, "nobody", [] {}, "person_not_found"},
      {kLocal, kLocal, [] {}, "merge_target_invalid"},
      {kLocal, "local:role", [] {}, "merge_role_mismatch"},
      {kLocal, "local:bbbb", [] {}, "merge_candidate_stale"},
      {kLocal, kZuv, [this] { run("UPDATE person_merge_candidates SET evidence = 'same_person'"); },
       std::string(merge::kInvalidEvidence)},
      {kLocal, kZuv, [this] { run("UPDATE person_merge_candidates SET evidence = 'role_conflict'"); },
       "merge_role_mismatch"},
      {kLocal, kZuv,
       [this] {
         run("UPDATE person_merge_candidates SET evidence = 'plain_tc_exact'");
         screen("educator_session_tracking", "{not json");
       },
       "screen_config_invalid"},
      {kLocal, kZuv, [this] { run("UPDATE person_merge_candidates SET status = 'dismissed'"); },
       "merge_candidate_stale"},
  };
  for (const auto& [source, target, edit, code] : cases) {
    edit();
    auto p = merge::preview_person_merge_counts(*pool, source, target);
    ASSERT_FALSE(p) << source << " -> " << target;
    EXPECT_EQ(p.error(), code) << source << " -> " << target;
  }
}

TEST_F(PersonMerge, PreviewListsOverlappingPlansButTouchingOnesAreNoConflict) {
  seed_pair();
  auto s = plan("2025-03-10T09:00:00+03:00", "2025-03-10T09:40:00+03:00");
  plan_student(s, kLocal);
  auto t = plan("2025-03-10T09:30:00+03:00", "2025-03-10T10:10:00+03:00", std::string(kZuv));
  auto touching = plan("2025-03-10T09:40:00+03:00", "2025-03-10T09:50:00+03:00");
  plan_student(touching, kZuv);
  const auto p = preview();
  ASSERT_EQ(p.plan_conflicts.size(), 1u);
  EXPECT_EQ(p.plan_conflicts[0].source_plan_id, s);
  EXPECT_EQ(p.plan_conflicts[0].target_plan_id, t);
  auto merged = merge(input_from(p));
  EXPECT_EQ(merged.error(), "merge_plan_conflict");
}

TEST_F(PersonMerge, MergeMovesEveryReferenceAndWritesTheHistory) {
  seed_references();
  const auto result = value_or_fail(merge(input_from(preview())));
  EXPECT_FALSE(result.already_merged);
  EXPECT_EQ(result.references, (merge::MergeReferenceCounts{2, 1, 1, 4, 1, 1, 1, 1, 1}));
  // A day of the target alone, a day of a plan the source only shifted, each day once.
  EXPECT_EQ(sorted(result.affected_dates), (std::vector<std::string>{"2025-03-10", "2025-03-11", "2025-03-12",
                                                                      "2025-03-13", "2025-03-14", "2025-03-15"}));
  EXPECT_EQ(result.affected_screen_ids, std::vector<std::int64_t>{follow});
  EXPECT_EQ(result.pending_merge_count, 0u);

  const std::string z = kZuv;
  EXPECT_EQ(plan_students(), row(t_row, both, z, "111,T-ext,5,note 5") + row(s2a, twice, z, "222,X,7,note 7") +
                                 row(t3a, shared, z, "-,-,-,-") + row(t3b, shared, z, "333,-,-,-"));
  EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM activities WHERE individual_uuid = ?1", z), 3);
  EXPECT_EQ(value<std::string>("SELECT educator_zuv_uuid FROM plans WHERE id = ?1", edu_plan), z);
  EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM plans WHERE shifted_by_uuid = ?1", z), 1);
  EXPECT_EQ(value<std::string>("SELECT scoped_educator_uuid FROM users"), z);
  EXPECT_EQ(value<std::string>("SELECT zuv_uuid FROM external_person_links"), z);
  EXPECT_EQ(value<std::string>("SELECT group_concat(uuid || '=' || phone) FROM individual_contact"), z + "=444");
  EXPECT_EQ(value<std::string>("SELECT config_json FROM screens WHERE id = ?1", follow),
            R"({"alpha":[2],"educator_uuid":"zuv-0001","zeta":1})");
  EXPECT_EQ(value<std::string>("SELECT config_json FROM screens WHERE id = ?1", other_case),
            R"({"educator_uuid":"LOCAL:AAAA"})");
  EXPECT_EQ(value<std::string>("SELECT config_json FROM screens WHERE id = ?1", other_kind),
            R"({"educator_uuid":"local:aaaa"})");
  EXPECT_EQ(value<std::string>("SELECT merged_into_uuid || ' ' || merged_at FROM individuals WHERE uuid = 'local:alias'"),
            z + " 2024-01-01 00:00:00");
  EXPECT_EQ(value<std::int64_t>("SELECT merged_into_uuid = ?1 AND deleted_at IS NOT NULL AND merged_at IS NOT NULL"
                                " FROM individuals WHERE uuid = ?2",
                                z, std::string(kLocal)),
            1);
  // A Zuv target keeps the server's masked name; its clear values are the chosen ones.
  EXPECT_EQ(value<std::string>("SELECT full_name || '|' || full_name_plain || '|' || identity_number_plain ||"
                               " '|' || (deleted_at IS NULL) FROM individuals WHERE uuid = ?1",
                               z),
            "A*** K***|Ayşe Kaya|12345678901|1");
  EXPECT_EQ(value<std::string>("SELECT status || (decided_at IS NOT NULL) FROM person_merge_candidates"), "merged1");

  EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM person_merge_history"), 1);
  EXPECT_TRUE(std::regex_match(*value<std::string>("SELECT id FROM person_merge_history"),
                               std::regex("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")));
  EXPECT_EQ(value<std::string>("SELECT source_uuid || ' ' || target_uuid FROM person_merge_history"),
            std::string(kLocal) + " " + z);
  EXPECT_EQ(value<std::string>("SELECT migrated_counts_json FROM person_merge_history"),
            R"({"activities":2,"aliases":1,"contacts":1,"educator_plans":1,"educator_screens":1,)"
            R"("external_person_links":1,"scoped_users":1,"shifted_plans":1,"student_plans":4})");
  std::string dates;
  for (const auto& d : result.affected_dates) dates += (dates.empty() ? "\"" : ",\"") + d + "\"";
  EXPECT_EQ(value<std::string>("SELECT choices_json FROM person_merge_history"),
            R"({"affected_dates":[)" + dates + R"(],"affected_screen_ids":[)" + std::to_string(follow) +
                R"(],"final_deleted":false,"has_phone":true,"has_plain_identity":true,"has_plain_name":true,)"
                R"("show_in_planning":true,"sort_order_present":false,"visible_weekdays":127})");
}

TEST_F(PersonMerge, ARepeatedRequestIsAnsweredFromTheHistoryAndWritesNothing) {
  seed_references();
  auto input = input_from(preview());
  const auto first = value_or_fail(merge(input));
  const auto after = snapshot();
  // Neither the fingerprint, the revision nor the choices are looked at again; the target may
  // even have been deleted since.
  run("UPDATE individuals SET deleted_at = '2025-04-01 00:00:00' WHERE uuid = ?1", std::string(kZuv));
  const auto deleted = snapshot();
  input.evidence_fingerprint.reset();
  input.merge_revision.reset();
  input.choices.visible_weekdays = 999;
  auto again = value_or_fail(merge(input));
  EXPECT_TRUE(again.already_merged);
  EXPECT_EQ(again.references, first.references);
  EXPECT_EQ(again.affected_dates, first.affected_dates);
  EXPECT_EQ(again.affected_screen_ids, first.affected_screen_ids);
  EXPECT_EQ(snapshot(), deleted);
  EXPECT_NE(after, deleted);

  // Unreadable history texts: zero counts, only the readable items of the lists.
  run("UPDATE person_merge_history SET migrated_counts_json = '{}',"
      " choices_json = '{\"affected_dates\":[\"2025-01-02\",7,\"2025-01-03\"],\"affected_screen_ids\":[4,-2,1.5,\"9\"]}'");
  again = value_or_fail(merge(input));
  EXPECT_EQ(again.references, merge::MergeReferenceCounts{});
  EXPECT_EQ(again.affected_dates, (std::vector<std::string>{"2025-01-02", "2025-01-03"}));
  EXPECT_EQ(again.affected_screen_ids, (std::vector<std::int64_t>{4, -2}));
  run("UPDATE person_merge_history SET choices_json = 'not json'");
  again = value_or_fail(merge(input));
  EXPECT_TRUE(again.affected_dates.empty());
  // No history row at all.
  run("DELETE FROM person_merge_history");
  again = value_or_fail(merge(input));
  EXPECT_TRUE(again.already_merged);
  EXPECT_EQ(again.references, merge::MergeReferenceCounts{});
  EXPECT_TRUE(again.affected_screen_ids.empty());
}

// Each refusal on a database of its own, in the order the merge tests them; the database is
// byte for byte what it was before the request.
TEST_F(PersonMerge, RefusalsLeaveEveryTableAsItWas) {
  using Edit = std::function<void(PersonMerge&, merge::MergePeopleInput&)>;
  const std::pair<Edit, std::string> cases[] = {
      {[](PersonMerge&, merge::MergePeopleInput& in) { in.source_uuid = "nobody"; }, "person_not_found"},
      {[](PersonMerge&, merge::MergePeopleInput& in) { in.target_uuid = "nobody"; }, "person_not_found"},
      {[](PersonMerge& t, merge::MergePeopleInput&) {
         t.run("UPDATE individuals SET merged_into_uuid = 'local:alias' WHERE uuid = ?1", std::string(kLocal));
       },
       "merge_target_invalid"},
      {[](PersonMerge&, merge::MergePeopleInput& in) { in.evidence_fingerprint.reset(); }, "merge_candidate_stale"},
      {[](PersonMerge&, merge::MergePeopleInput& in) { in.merge_revision.reset(); }, "merge_candidate_stale"},
      {[](PersonMerge&, merge::MergePeopleInput& in) { in.evidence_fingerprint = std::string(64, '0'); },
       "merge_candidate_stale"},
      {[](PersonMerge& t, merge::MergePeopleInput&) {
         t.run("UPDATE person_merge_candidates SET status = 'dismissed'");
       },
       "merge_candidate_stale"},
      {[](PersonMerge& t, merge::MergePeopleInput&) {
         t.run("UPDATE person_merge_candidates SET evidence = 'role_conflict'");
       },
       "merge_role_mismatch"},
      // The clear name edited: the evidence's fingerprint changed.
      {[](PersonMerge& t, merge::MergePeopleInput&) {
         t.run("UPDATE individuals SET full_name_plain = 'Ayşe Kayalı' WHERE uuid = ?1", std::string(kZuv));
       },
       "merge_candidate_stale"},
      {[](PersonMerge& t, merge::MergePeopleInput&) {
         auto p = t.plan("2025-03-16T09:10:00+03:00", "2025-03-16T09:50:00+03:00", std::string(kZuv));
         (void)p;
         auto q = t.plan("2025-03-16T09:00:00+03:00", "2025-03-16T09:40:00+03:00");
         t.plan_student(q, kLocal);
       },
       "merge_plan_conflict"},
      {[](PersonMerge& t, merge::MergePeopleInput&) { t.screen("educator_session_tracking", "{"); },
       "screen_config_invalid"},
      // Every kind of edit the revision covers.
      {[](PersonMerge& t, merge::MergePeopleInput&) {
         t.run("UPDATE individual_contact SET phone = '1' WHERE uuid = ?1", std::string(kZuv));
       },
       "merge_candidate_stale"},
      {[](PersonMerge& t, merge::MergePeopleInput&) { t.activity("a9", kLocal, "2025-05-01T09:00:00+03:00"); },
       "merge_candidate_stale"},
      {[](PersonMerge& t, merge::MergePeopleInput&) {
         t.plan_student(t.plan("2025-05-01T09:00:00+03:00", "2025-05-01T09:40:00+03:00"), kZuv);
       },
       "merge_candidate_stale"},
      {[](PersonMerge& t, merge::MergePeopleInput&) {
         t.screen("educator_session_tracking", R"({"educator_uuid":"local:aaaa"})");
       },
       "merge_candidate_stale"},
      {[](PersonMerge& t, merge::MergePeopleInput&) {
         t.run("UPDATE individuals SET show_in_planning = 0 WHERE uuid = ?1", std::string(kLocal));
       },
       "merge_candidate_stale"},
      {[](PersonMerge& t, merge::MergePeopleInput&) {
         t.person("local:late", "local", "x", "Geç", std::nullopt);
         t.run("UPDATE individuals SET merged_into_uuid = ?1 WHERE uuid = 'local:late'", std::string(kLocal));
       },
       "merge_candidate_stale"},
      {[](PersonMerge&, merge::MergePeopleInput& in) { in.choices.identity_number_plain = "1234567890"; },
       "identity_invalid"},
      {[](PersonMerge&, merge::MergePeopleInput& in) { in.choices.visible_weekdays = 128; }, "visible_weekdays_invalid"},
      {[](PersonMerge&, merge::MergePeopleInput& in) { in.choices.visible_weekdays = -1; }, "visible_weekdays_invalid"},
      {[](PersonMerge&, merge::MergePeopleInput& in) { in.choices.final_deleted = true; }, "merge_target_invalid"},
  };
  int n = 0;
  for (const auto& [edit, code] : cases) {
    pool = open_migrated_pool(dir_ / ("case" + std::to_string(++n) + ".db"));
    seed_references();
    auto input = input_from(preview());
    edit(*this, input);
    const auto before = snapshot();
    auto merged = merge(input);
    ASSERT_FALSE(merged) << "case " << n;
    EXPECT_EQ(merged.error(), code) << "case " << n;
    EXPECT_EQ(snapshot(), before) << "case " << n;
  }
}

TEST_F(PersonMerge, AFailureAtTheLastWriteLeavesNoTrace) {
  seed_references();
  run("CREATE TRIGGER no_history BEFORE INSERT ON person_merge_history BEGIN SELECT RAISE(ABORT, 'history refused'); END");
  const auto input = input_from(preview());
  const auto before = snapshot();
  auto merged = merge(input);
  ASSERT_FALSE(merged);
  EXPECT_NE(merged.error().find("history refused"), std::string::npos) << merged.error();
  EXPECT_EQ(snapshot(), before);
  // The connection went back without its transaction: the next merge runs and commits.
  run("DROP TRIGGER no_history");
  EXPECT_TRUE(merge(input));
}

TEST_F(PersonMerge, AFailedRefreshAfterTheCommitStillAnswersTheMerge) {
  person("zuv-0002", "zuv", "B*** D***", "Berk Dal", "98765432109");
  person("local:cccc", "local", "B*** D***", "Berk Dal", "98765432109");
  seed_pair();
  // A pair the next refresh would add, and a table that refuses new candidates.
  person("zuv-0003", "zuv", "C*** E***", "Can Er", "11122233344");
  person("local:dddd", "local", "C*** E***", "Can Er", "11122233344");
  run("CREATE TRIGGER no_new BEFORE INSERT ON person_merge_candidates BEGIN SELECT RAISE(ABORT, 'no new pairs'); END");
  LogCapture logs("warn");
  auto merged = merge(input_from(preview()));
  ASSERT_TRUE(merged) << merged.error();
  EXPECT_EQ(merged->pending_merge_count, 1u);  // the other stored pair, counted directly
  EXPECT_EQ(logs.count("merge sonrası aday yenileme başarısız"), 1u);
  EXPECT_EQ(value<std::string>("SELECT merged_into_uuid FROM individuals WHERE uuid = ?1", std::string(kLocal)), kZuv);
}

TEST_F(PersonMerge, ALocalTargetGetsItsMaskedValuesAndNeedsAName) {
  person("local:0001", "local", "X", "Deniz Su", "12345678901");
  person("local:0002", "local", "Y", "Deniz  Su", "12345678901");
  value_or_fail(merge::refresh_merge_candidates(*pool));
  auto p = preview("local:0002", "local:0001");
  EXPECT_FALSE(p.target_locked);
  auto input = input_from(p);
  input.choices.full_name_plain = "   ";
  EXPECT_EQ(merge(input).error(), "name_empty");
  input.choices.full_name_plain = " Deniz   Su Ak ";
  input.choices.identity_number_plain = "123-456 789.01";
  ASSERT_TRUE(merge(input));
  EXPECT_EQ(value<std::string>("SELECT full_name || '|' || full_name_plain || '|' || identity_number || '|' ||"
                               " identity_number_plain FROM individuals WHERE uuid = 'local:0001'"),
            "D***z S* A*|Deniz Su Ak|1*********1|12345678901");
}

TEST_F(PersonMerge, TheTargetsDeletedStateFollowsTheChoice) {
  for (bool keep_deleted : {false, true}) {
    pool = open_migrated_pool(dir_ / (keep_deleted ? "kept.db" : "restored.db"));
    seed_pair();
    run("UPDATE individuals SET deleted_at = '2025-01-01 00:00:00' WHERE uuid = ?1", std::string(kZuv));
    value_or_fail(merge::refresh_merge_candidates(*pool));
    auto p = preview();
    EXPECT_TRUE(p.recommended_choices.final_deleted);
    auto input = input_from(p);
    input.choices.final_deleted = keep_deleted;
    ASSERT_TRUE(merge(input)) << keep_deleted;
    EXPECT_EQ(value<std::string>("SELECT COALESCE(deleted_at, '-') FROM individuals WHERE uuid = ?1", std::string(kZuv)),
              keep_deleted ? "2025-01-01 00:00:00" : "-");
  }
}

TEST(MergeChoicesNormalised, FieldByField) {
  merge::MergeChoices in{"  Ali \t  Veli  ", " 123 456-789.01 ", "  0555 ", true, 0, 4, false};
  auto out = merge::normalize_merge_choices(in);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, (merge::MergeChoices{"Ali Veli", "12345678901", "0555", true, 0, 4, false}));
  in = {"   ", "  ", "   ", false, 127, std::nullopt, true};
  EXPECT_EQ(*merge::normalize_merge_choices(in),
            (merge::MergeChoices{std::nullopt, std::nullopt, std::nullopt, false, 127, std::nullopt, true}));
  for (const char* tc : {"1234567890", "123456789012"}) {
    in.identity_number_plain = tc;
    EXPECT_EQ(merge::normalize_merge_choices(in).error(), "identity_invalid") << tc;
  }
  in.identity_number_plain.reset();
  for (int days : {128, -1}) {
    in.visible_weekdays = days;
    EXPECT_EQ(merge::normalize_merge_choices(in).error(), "visible_weekdays_invalid") << days;
  }
  in.visible_weekdays = 127;
  // Texts beyond any real person's: eleven digits hidden in a long text are no number either.
  const std::string at_cap = " " + std::string(200, 'a') + " ";
  in.full_name_plain = at_cap;
  EXPECT_TRUE(merge::normalize_merge_choices(in));
  in.full_name_plain = at_cap + "b";
  EXPECT_EQ(merge::normalize_merge_choices(in).error(), "name_too_long");
  in.full_name_plain.reset();
  in.identity_number_plain = "12345678901" + std::string(30, '-');
  EXPECT_EQ(merge::normalize_merge_choices(in).error(), "identity_invalid");
  in.identity_number_plain.reset();
  in.phone = std::string(51, '5');
  EXPECT_EQ(merge::normalize_merge_choices(in).error(), "phone_too_long");
}

}  // namespace
}  // namespace quorel::test
