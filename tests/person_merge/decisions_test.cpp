// The users' decisions on candidates on a real database file: a dismissal named in either order
// and refused when stale (a failed count rolls it back), each candidate surfaced once, and the
// local merge proposal with its refusals leaving the person and the table as they were.
#include "merge/decisions.hpp"
#include "merge_fixture.hpp"

namespace quorel::test {
namespace {

class MergeDecisions : public MergeDbTest {
 public:
  std::string candidates() {
    auto conn = value_or_fail(pool->acquire());
    std::string out;
    auto r = conn->for_each(
        "SELECT person_a_uuid || '|' || person_b_uuid || '|' || evidence || '|' || status || '|' ||"
        " (decided_at IS NOT NULL) || (surfaced_at IS NOT NULL) FROM person_merge_candidates"
        " ORDER BY person_a_uuid, person_b_uuid",
        [&out](const db::Statement& st) { out += st.column_text(0) + ";"; });
    EXPECT_TRUE(r) << r.error();
    return out;
  }
  std::string fingerprint() { return *value<std::string>("SELECT evidence_fingerprint FROM person_merge_candidates"); }
};

TEST_F(MergeDecisions, ADismissalIsAConditionalChangeOfOnePendingPair) {
  seed_pair();
  person("zuv-0002", "zuv", "B", "Berk Dal", "98765432109");
  person("local:b", "local", "B", "Berk Dal", "98765432109");
  value_or_fail(merge::refresh_merge_candidates(*pool));
  const auto fp = *value<std::string>(
      "SELECT evidence_fingerprint FROM person_merge_candidates WHERE person_b_uuid = ?1", std::string(kZuv));
  EXPECT_EQ(merge::dismiss_person_merge_candidate(*pool, kLocal, kZuv, std::string(64, '0')).error(),
            "merge_candidate_stale");
  EXPECT_EQ(merge::dismiss_person_merge_candidate(*pool, kLocal, kLocal, fp).error(), "merge_candidate_stale");
  // Named the other way round.
  EXPECT_EQ(merge::dismiss_person_merge_candidate(*pool, kZuv, kLocal, fp), 1u);
  EXPECT_EQ(value<std::string>("SELECT status || (decided_at IS NOT NULL) FROM person_merge_candidates"
                               " WHERE person_b_uuid = ?1",
                               std::string(kZuv)),
            "dismissed1");
  EXPECT_EQ(merge::dismiss_person_merge_candidate(*pool, kLocal, kZuv, fp).error(), "merge_candidate_stale");
}

TEST_F(MergeDecisions, AFailedCountRollsTheDismissalBack) {
  seed_pair();
  const auto before = candidates();
  auto failed = merge::dismiss_person_merge_candidate(
      *pool, kLocal, kZuv, fingerprint(),
      [](db::Connection&) -> db::Result<std::uint64_t> { return std::unexpected(std::string("count failed")); });
  EXPECT_EQ(failed.error(), "count failed");
  EXPECT_EQ(candidates(), before);
}

TEST_F(MergeDecisions, EachCandidateIsSurfacedOnce) {
  EXPECT_TRUE(value_or_fail(merge::take_unsurfaced_merge_candidates(*pool)).empty());
  seed_pair();
  person("zuv-0002", "zuv", "B", "Berk Dal", "98765432109");
  person("local:b", "local", "B", "Berk Dal", "98765432109");
  value_or_fail(merge::refresh_merge_candidates(*pool));
  // A pending row one of whose people has been merged meanwhile is marked but not offered.
  person("zuv-0003", "zuv", "C", "Can Er", "11122233344");
  run("UPDATE individuals SET merged_into_uuid = 'zuv-0003' WHERE uuid = 'local:b'");
  auto taken = value_or_fail(merge::take_unsurfaced_merge_candidates(*pool));
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].person_a.uuid, kLocal);
  EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM person_merge_candidates WHERE surfaced_at IS NULL"), 0);
  const auto marked = candidates();
  EXPECT_TRUE(value_or_fail(merge::take_unsurfaced_merge_candidates(*pool)).empty());
  EXPECT_EQ(candidates(), marked);
}

class LocalMergeProposal : public MergeDecisions {
 public:
  void SetUp() override {
    MergeDecisions::SetUp();
    person("zuv-edu", "zuv", "A*i V**i", "Ali Veli", "12345678901", 2);
    person("zuv-stu", "zuv", "A*i V**i", "Ali Veli", "55555555555", 1);
    person("local:edu", "local", "A*i V**i", "Ali Veli", "99999999999", 2);
    run("INSERT INTO individual_contact (uuid, phone) VALUES ('local:edu', '0555')");
  }
  people::UpdateLocalPersonInput input(std::optional<std::string> tc = "123 456 789 01") {
    return people::UpdateLocalPersonInput{"local:edu", " Ali  Veli ", std::move(tc), false, 31, "0999"};
  }
};

TEST_F(LocalMergeProposal, SavesTheEditAndStagesThePairAlreadyShown) {
  auto saved = merge::prepare_local_person_merge(*pool, input(), "zuv-edu");
  ASSERT_TRUE(saved) << saved.error().code();
  EXPECT_EQ(saved->identity_number_plain, "12345678901");
  EXPECT_EQ(saved->identity_number, "1*********1");
  EXPECT_EQ(saved->full_name_plain, "Ali Veli");
  EXPECT_EQ(saved->visible_weekdays, 31);
  EXPECT_FALSE(saved->show_in_planning);
  EXPECT_EQ(value<std::string>("SELECT phone FROM individual_contact WHERE uuid = 'local:edu'"), "0555");
  EXPECT_EQ(candidates(), "local:edu|zuv-edu|plain_tc_exact|pending|01;");
  EXPECT_TRUE(value_or_fail(merge::take_unsurfaced_merge_candidates(*pool)).empty());
  // The pair is ready for the preview.
  EXPECT_TRUE(merge::preview_person_merge_counts(*pool, "local:edu", "zuv-edu"));
}

TEST_F(LocalMergeProposal, ADismissedPairComesBackPendingKeepingWhenItWasShown) {
  run("INSERT INTO person_merge_candidates (person_a_uuid, person_b_uuid, evidence, evidence_fingerprint, status,"
      " decided_at, surfaced_at) VALUES ('local:edu', 'zuv-edu', 'masked_name_only', 'x', 'dismissed',"
      " '2025-01-01 00:00:00', '2024-12-31 00:00:00')");
  ASSERT_TRUE(merge::prepare_local_person_merge(*pool, input(), "zuv-edu"));
  EXPECT_EQ(value<std::string>("SELECT status || '|' || COALESCE(decided_at, '-') || '|' || surfaced_at || '|' ||"
                               " evidence FROM person_merge_candidates"),
            "pending|-|2024-12-31 00:00:00|plain_tc_exact");
}

TEST_F(LocalMergeProposal, RefusalsLeaveThePersonAndTheCandidatesAsTheyWere) {
  person("local:gone", "local", "x", "Eski", std::nullopt, 2);
  run("UPDATE individuals SET deleted_at = '2025-01-01' WHERE uuid = 'local:gone'");
  const std::tuple<people::UpdateLocalPersonInput, std::string, std::string> cases[] = {
      {input(std::nullopt), "zuv-edu", "duplicate_merge_target_invalid"},
      {input(), "local:edu", "duplicate_merge_target_invalid"},
      {input("12"), "zuv-edu", "identity_invalid"},
      {{"local:edu", "  ", "12345678901", true, 127, std::nullopt}, "zuv-edu", "name_empty"},
      {{"nobody", "Ali", "12345678901", true, 127, std::nullopt}, "zuv-edu", "person_not_found"},
      {{"zuv-stu", "Ali", "12345678901", true, 127, std::nullopt}, "zuv-edu", "person_not_local"},
      {{"local:gone", "Ali", "12345678901", true, 127, std::nullopt}, "zuv-edu", "person_deleted"},
      {input(), "nobody", "person_not_found"},
      {input(), "zuv-stu", "duplicate_merge_target_invalid"},  // an educator's number on a student
      {input("12345678902"), "zuv-edu", "duplicate_merge_target_invalid"},
  };
  const auto before = snapshot();
  for (const auto& [in, target, code] : cases) {
    auto refused = merge::prepare_local_person_merge(*pool, in, target);
    ASSERT_FALSE(refused) << in.uuid << " -> " << target;
    EXPECT_EQ(refused.error().code(), code) << in.uuid << " -> " << target;
    EXPECT_EQ(snapshot(), before) << in.uuid << " -> " << target;
  }
  run("UPDATE individuals SET merged_into_uuid = 'zuv-edu' WHERE uuid = 'local:edu'");
  auto merged = merge::prepare_local_person_merge(*pool, input(), "zuv-edu");
  ASSERT_FALSE(merged);
  EXPECT_EQ(merged.error().web_json(), R"({"kind":"person_merged","target_uuid":"zuv-edu"})");
}

}  // namespace
}  // namespace quorel::test
