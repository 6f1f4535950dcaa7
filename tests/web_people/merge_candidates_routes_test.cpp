// The candidate routes over loopback HTTP: a local educator's edit that repeats a Zuv educator's
// number proposed as a merge, the pair listed and not surfaced again, its dismissal named in the
// other order, and a proposal into a student refused with the person unchanged.
#include "web_people/routes_fixture.hpp"

namespace quorel::test {
namespace {

class MergeCandidateRoutes : public SignedInRoutesTest {};

TEST_F(MergeCandidateRoutes, AProposalIsListedOnceShownAndDismissedInEitherOrder) {
  exec("INSERT INTO individuals (uuid, source, full_name, identity_number, identity_number_plain, individual_type)"
       " VALUES ('zuv-edu', 'zuv', 'A*i V**i', '1*********1', '12345678901', 2),"
       " ('zuv-stu', 'zuv', 'B*** C***', '5*********5', '55555555555', 1)");
  auto created = post("create_local_person",
                      R"({"input":{"full_name_plain":"Ali Veli","individual_type":2,"identity_number_plain":"99999999999"}})");
  ASSERT_EQ(created.status, 200) << created.body;
  const auto local = nlohmann::json::parse(created.body)["uuid"].get<std::string>();
  while (audit->try_recv()) {
  }
  raised();

  // Into a student: refused, the local person unchanged.
  const auto edit = [&](const std::string& target) {
    return nlohmann::json{{"input",
                           {{"uuid", local},
                            {"full_name_plain", "Ali Veli"},
                            {"identity_number_plain", "12345678901"},
                            {"show_in_planning", true},
                            {"visible_weekdays", 127}}},
                          {"target_uuid", target}}
        .dump();
  };
  auto refused = post("prepare_local_person_merge", edit("zuv-stu"));
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.body, R"({"kind":"duplicate_merge_target_invalid"})");
  EXPECT_EQ(value<std::string>("SELECT identity_number_plain FROM individuals WHERE uuid = ?1", local), "99999999999");
  EXPECT_FALSE(audit->try_recv());

  auto proposed = post("prepare_local_person_merge", edit("zuv-edu"));
  ASSERT_EQ(proposed.status, 200) << proposed.body;
  EXPECT_EQ(nlohmann::json::parse(proposed.body)["identity_number_plain"], "12345678901");
  auto entry = audit->try_recv();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->event, "person.local_merge_proposal");
  EXPECT_EQ(entry->data.dump(), R"({"source_uuid":")" + local + R"(","target_uuid":"zuv-edu"})");
  EXPECT_EQ(raised(), (std::vector<std::string>{"individuals_synced 1", "person_merge_candidates_changed 1"}));

  auto taken = post("take_unsurfaced_person_merge_candidates", "{}");
  EXPECT_EQ(taken.status, 200);
  EXPECT_EQ(taken.body, "[]");
  auto listed = post("list_person_merge_candidates", "{}");
  ASSERT_EQ(listed.status, 200);
  auto list = nlohmann::json::parse(listed.body);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["person_a"]["uuid"], local);
  EXPECT_EQ(list[0]["evidence"], "plain_tc_exact");

  const auto dismiss = nlohmann::json{{"person_a_uuid", "zuv-edu"},
                                      {"person_b_uuid", local},
                                      {"evidence_fingerprint", list[0]["evidence_fingerprint"]}}
                           .dump();
  auto dismissed = post("dismiss_person_merge_candidate", dismiss);
  EXPECT_EQ(dismissed.status, 200);
  EXPECT_EQ(dismissed.body, R"({"pending_count":0})");
  EXPECT_EQ(value<std::string>("SELECT status FROM person_merge_candidates"), "dismissed");
  entry = audit->try_recv();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->data.dump(), R"({"person_a_uuid":"zuv-edu","person_b_uuid":")" + local + R"("})");
  EXPECT_EQ(raised(), (std::vector<std::string>{"person_merge_candidates_changed 0"}));

  auto again = post("dismiss_person_merge_candidate", dismiss);
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.body, R"({"kind":"merge_candidate_stale"})");
  EXPECT_FALSE(audit->try_recv());
  EXPECT_TRUE(raised().empty());
}

}  // namespace
}  // namespace quorel::test
