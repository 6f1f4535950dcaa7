// The pure merge rules around a pair: directions, strong matches, plan clashes, choices and the
// revision that pins a preview.
#include "merge/choices.hpp"
#include "sha256_hex.hpp"

#include <gtest/gtest.h>

namespace quorel::test {
namespace {

using merge::MergePerson;

MergePerson someone(std::string uuid, std::string source, std::optional<int> type = 1) {
  MergePerson p;
  p.uuid = std::move(uuid);
  p.source = std::move(source);
  p.full_name = "Ahm*t";
  p.individual_type = type;
  return p;
}

TEST(MergeDirection, AllowsOnlyALocalPersonToDisappear) {
  auto merged = someone("m", "zuv");
  merged.merged_into_uuid = "x";
  struct Case {
    MergePerson source;
    MergePerson target;
    std::expected<bool, std::string> expected;
  } cases[] = {
      {someone("a", "local"), someone("a", "local"), std::unexpected("merge_target_invalid")},
      {someone("a", "local", 2), merged, std::unexpected("merge_target_invalid")},
      {someone("a", "local", 1), someone("b", "zuv", 2), std::unexpected("merge_role_mismatch")},
      {someone("a", "zuv"), someone("b", "zuv"), std::unexpected("merge_two_zuv_not_allowed")},
      {someone("a", "zuv"), someone("b", "local"), std::unexpected("merge_target_must_be_zuv")},
      {someone("a", "local"), someone("b", "zuv"), true},
      {someone("a", "local"), someone("b", "local"), false},
      {someone("a", "local"), someone("b", "Local"), std::unexpected("merge_not_allowed")},
      {someone("a", "other"), someone("b", "zuv"), std::unexpected("merge_not_allowed")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(merge::check_merge_direction(c.source, c.target), c.expected) << c.source.uuid << c.target.source;
  }
}

TEST(MergeStrongMatch, NeedsAStrongKindBetweenLiveLocalAndZuv) {
  auto zuv = someone("z", "zuv");
  zuv.full_name = "Ah**t";
  zuv.identity_number = "1234*****01";
  auto local = someone("l", "local");
  local.full_name_plain = "Ahmet";
  local.identity_number_plain = "12345678901";
  EXPECT_EQ(merge::auto_merge_strong_match(zuv, local), (std::pair<std::string, std::string>{"l", "z"}));
  EXPECT_EQ(merge::auto_merge_strong_match(local, zuv), (std::pair<std::string, std::string>{"l", "z"}));
  local.deleted_at = "d";
  EXPECT_EQ(merge::auto_merge_strong_match(zuv, local), std::nullopt);
  local.deleted_at.reset();
  zuv.identity_number.reset();  // the names alone are not strong
  EXPECT_EQ(merge::auto_merge_strong_match(zuv, local), std::nullopt);
}

TEST(MergePlans, OnlyOverlappingDifferentPlansClash) {
  const std::vector<merge::MergePlanSlot> source{{1, "2026-01-05T08:00:00+03:00", "2026-01-05T09:00:00+03:00"},
                                                 {2, "2026-01-05T10:00:00+03:00", "2026-01-05T11:00:00+03:00"}};
  const std::vector<merge::MergePlanSlot> target{{3, "2026-01-05T09:00:00+03:00", "2026-01-05T10:00:00+03:00"},
                                                 {2, "2026-01-05T10:00:00+03:00", "2026-01-05T11:00:00+03:00"},
                                                 {4, "2026-01-05T10:30:00+03:00", "2026-01-05T12:00:00+03:00"}};
  auto clashes = merge::find_merge_plan_conflicts(source, target);
  ASSERT_EQ(clashes.size(), 1u);
  EXPECT_EQ(clashes[0].source_plan_id, 2);
  EXPECT_EQ(clashes[0].target_plan_id, 4);
}

TEST(MergeChoicesRules, RecommendTheTargetsValuesFirst) {
  auto source = someone("s", "local");
  source.full_name_plain = " Ahmet ";
  source.identity_number_plain = "123";
  source.sort_order = 4;
  source.deleted_at = "d";
  auto target = someone("t", "zuv");
  target.full_name_plain = "   ";
  target.visible_weekdays = 3;
  target.show_in_planning = false;
  auto c = merge::recommend_merge_choices(source, target, std::string("055"), std::nullopt);
  EXPECT_EQ(c.full_name_plain, "Ahmet");
  EXPECT_EQ(c.identity_number_plain, "123");
  EXPECT_EQ(c.phone, "055");
  EXPECT_EQ(c.visible_weekdays, 3);
  EXPECT_FALSE(c.show_in_planning);
  EXPECT_EQ(c.sort_order, 4);
  EXPECT_FALSE(c.final_deleted);
  auto own = merge::merge_person_choices(source, std::nullopt);
  EXPECT_EQ(own.full_name_plain, " Ahmet ");
  EXPECT_TRUE(own.final_deleted);
}

TEST(MergeRevision, ChangesWithAnyInputAndHashesSortedCompactJson) {
  auto s = someone("s", "local");
  auto t = someone("t", "zuv");
  const merge::MergeChoices choices;
  const merge::MergeReferenceCounts counts;
  const std::vector<merge::MergePlanSlot> none;
  const auto base = merge::compute_merge_revision(s, t, "fp", choices, choices, counts, none, none);
  EXPECT_EQ(base.size(), 64u);
  EXPECT_EQ(base, merge::compute_merge_revision(s, t, "fp", choices, choices, counts, none, none));
  EXPECT_NE(base, merge::compute_merge_revision(s, t, "fq", choices, choices, counts, none, none));
  auto counted = counts;
  counted.contacts = 1;
  EXPECT_NE(base, merge::compute_merge_revision(s, t, "fp", choices, choices, counted, none, none));
  const std::vector<merge::MergePlanSlot> one{{1, "a", "b"}};
  EXPECT_NE(base, merge::compute_merge_revision(s, t, "fp", choices, choices, counts, one, none));
  EXPECT_NE(base, merge::compute_merge_revision(s, t, "fp", choices, choices, counts, none, one));
  s.full_name_plain = "x";
  EXPECT_NE(base, merge::compute_merge_revision(s, t, "fp", choices, choices, counts, none, none));
}

TEST(MergeRevision, HashesTheDocumentWithItsKeysInByteOrder) {
  auto s = someone("s", "local", std::nullopt);
  s.full_name = "Ayşe \"Q\"";
  auto t = someone("t", "zuv", 2);
  t.deleted_at = "d";
  merge::MergeChoices sc;
  sc.phone = "05";
  merge::MergeChoices tc;
  tc.sort_order = 3;
  merge::MergeReferenceCounts refs;
  refs.aliases = 2;
  const std::string person_s =
      R"({"deleted_at":null,"full_name":"Ayşe \"Q\"","full_name_masked_override":null,"full_name_plain":null,)"
      R"("identity_number":null,"identity_number_masked_override":null,"identity_number_plain":null,)"
      R"("individual_type":null,"merged_into_uuid":null,"source":"local","uuid":"s"})";
  const std::string person_t =
      R"({"deleted_at":"d","full_name":"Ahm*t","full_name_masked_override":null,"full_name_plain":null,)"
      R"("identity_number":null,"identity_number_masked_override":null,"identity_number_plain":null,)"
      R"("individual_type":2,"merged_into_uuid":null,"source":"zuv","uuid":"t"})";
  const std::string expected =
      R"({"evidence_fingerprint":"fp","references":{"activities":0,"aliases":2,"contacts":0,"educator_plans":0,)"
      R"("educator_screens":0,"external_person_links":0,"scoped_users":0,"shifted_plans":0,"student_plans":0},)"
      R"("source":)" + person_s +
      R"(,"source_choices":{"final_deleted":false,"full_name_plain":null,"identity_number_plain":null,"phone":"05",)"
      R"("show_in_planning":true,"sort_order":null,"visible_weekdays":127},"source_plans":[{"end_at":"b","id":1,"start_at":"a"}],)"
      R"("target":)" + person_t +
      R"(,"target_choices":{"final_deleted":false,"full_name_plain":null,"identity_number_plain":null,"phone":null,)"
      R"("show_in_planning":true,"sort_order":3,"visible_weekdays":127},"target_plans":[]})";
  EXPECT_EQ(merge::compute_merge_revision(s, t, "fp", sc, tc, refs, {{1, "a", "b"}}, {}), sha256_hex(expected));
}

}  // namespace
}  // namespace quorel::test
