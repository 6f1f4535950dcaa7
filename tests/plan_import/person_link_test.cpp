// Resolving provider people to local people: the pure rule over small candidate lists, and the
// reading of stored decisions and live people from a real database.
#include "plan_import/person_link.hpp"

#include "comparison/fixture.hpp"

#include <gtest/gtest.h>

namespace quorel::test {
namespace {

using plan_import::ImportPerson;
using plan_import::LinkCandidate;
using plan_import::PersonDecisionMap;
using plan_import::ProviderPerson;

db::IndividualIdentityRow row(std::string uuid, std::string masked, std::optional<std::string> plain = {},
                              std::optional<std::string> masked_tc = {}, std::optional<std::string> plain_tc = {}) {
  return {std::move(uuid), std::move(masked), std::move(plain), std::move(masked_tc), std::move(plain_tc), 1};
}

struct Expect {
  std::optional<std::string> resolved;
  bool ignored = false;
  bool remembered = false;
  bool review = true;
  std::optional<std::string> suggestion;
  std::string confidence;
};

TEST(PersonLinkRule, CandidatesAndStoredDecisions) {
  const ProviderPerson ali{{"student", "42"}, "Ali Veli", "12345678901"};
  const ProviderPerson no_tc{{"student", "42"}, "Ali Veli", ""};
  std::vector<db::ExternalPersonLink> stored = {{"student", "7", "live-1", true},
                                                {"student", "8", "gone", false},
                                                {"student", "9", std::nullopt, false},
                                                {"student", "10", "live-1", false},
                                                {"educator", "42", "live-1", false}};
  const PersonDecisionMap decisions = plan_import::person_decision_map(stored);
  const plan_import::LiveUuids live = {"live-1", "a", "b"};

  struct Case {
    const char* what;
    ProviderPerson person;
    std::vector<db::IndividualIdentityRow> candidates;
    plan_import::LiveUuids live;
    Expect expect;
  };
  const auto exact = row("a", "AL* VE**", "Ali Veli");
  const Case cases[] = {
      {"an ignore wins over a matching person", {{"student", "7"}, "Ali Veli", ""}, {exact}, live,
       {std::nullopt, true, true, false, std::nullopt, "remembered"}},
      {"a remembered live person", {{"student", "10"}, "Başka", ""}, {exact}, live,
       {"live-1", false, true, false, std::nullopt, "remembered"}},
      {"a remembered person no longer live is matched again", {{"student", "8"}, "Ali Veli", ""}, {exact}, live,
       {"a", false, false, false, std::nullopt, "high"}},
      {"no live set: the stored person falls through", {{"student", "10"}, "Ali Veli", ""}, {exact}, {},
       {"a", false, false, false, std::nullopt, "high"}},
      {"a stored row without a person has no effect", {{"student", "9"}, "Ali Veli", ""}, {}, live,
       {std::nullopt, false, false, true, std::nullopt, "none"}},
      {"an educator's decision does not serve the student of that id", ali, {}, live,
       {std::nullopt, false, false, true, std::nullopt, "none"}},
      {"two plain names tie at level 0", no_tc, {exact, row("b", "A** V***", "ali veli")}, live,
       {std::nullopt, false, false, true, std::nullopt, "high"}},
      {"two masked names tie at level 1", no_tc, {row("a", "AL* VE**"), row("b", "A** V***")}, live,
       {std::nullopt, false, false, true, std::nullopt, "medium"}},
      {"level 0 beats level 1 alone", ali,
       {row("b", "AL* VE**"), row("a", "X", std::nullopt, std::nullopt, "123-456-789-01")}, live,
       {"a", false, false, false, std::nullopt, "high"}},
      {"one masked number that fits with a name that does not: suggested", ali,
       {row("a", "ZZZ", std::nullopt, "123******01")}, live,
       {std::nullopt, false, false, true, "a", "medium"}},
      {"without an identity number only names count", no_tc,
       {row("a", "ZZZ", std::nullopt, std::nullopt, "12345678901")}, live,
       {std::nullopt, false, false, true, std::nullopt, "none"}},
  };
  for (const auto& c : cases) {
    auto candidates = plan_import::prepare_link_candidates(c.candidates);
    ImportPerson got = plan_import::resolve_provider_person(c.person, decisions, candidates, c.live);
    EXPECT_EQ(got.key, c.person.key) << c.what;
    EXPECT_EQ(got.full_name, c.person.full_name) << c.what;
    EXPECT_EQ(got.resolved_uuid, c.expect.resolved) << c.what;
    EXPECT_EQ(got.ignored, c.expect.ignored) << c.what;
    EXPECT_EQ(got.remembered, c.expect.remembered) << c.what;
    EXPECT_EQ(got.needs_review, c.expect.review) << c.what;
    EXPECT_EQ(got.suggestion, c.expect.suggestion) << c.what;
    EXPECT_EQ(got.confidence, c.expect.confidence) << c.what;
  }
}

class PersonResolution : public DayDb {
 protected:
  void plain_person(const std::string& uuid, int type, const std::string& plain, const std::string& tc = "") {
    exec("INSERT INTO individuals (uuid, full_name, full_name_plain, identity_number_plain, individual_type) "
         "VALUES (?1, ?2, ?3, ?4, ?5)",
         uuid, "***", plain, tc.empty() ? std::optional<std::string>{} : std::optional<std::string>(tc), type);
  }
};

TEST_F(PersonResolution, KindsLiveness_AndStoredDecisionsFromTheDatabase) {
  plain_person("s-ali", 1, "Ali Veli", "11111111111");
  plain_person("e-ali", 2, "Ali Veli", "11111111111");
  plain_person("s-gone", 1, "Can Su");
  exec("UPDATE individuals SET deleted_at = '2025-01-01T00:00:00Z' WHERE uuid = 's-gone'");
  exec("INSERT INTO external_person_links (provider, external_kind, external_id, zuv_uuid, ignored, decided_at) "
       "VALUES ('lila', 'student', 'c', 's-gone', 0, datetime('now')), "
       "('lila', 'educator', 'x', NULL, 1, datetime('now')), ('ecop', 'student', 'a', NULL, 1, datetime('now'))");
  std::vector<ProviderPerson> people = {{{"student", "a"}, "Ali Veli", ""},
                                        {{"educator", "e"}, "x", "11111111111"},
                                        {{"student", "c"}, "Can Su", ""},
                                        {{"educator", "x"}, "Ali Veli", ""}};
  auto got = plan_import::load_person_resolution_data(*pool_, "lila", people);
  ASSERT_TRUE(got) << got.error().message;
  ASSERT_EQ(got->size(), 4u);
  // Another provider's ignore does not apply; the student is found among students only.
  EXPECT_EQ((*got)[0].resolved_uuid, "s-ali");
  EXPECT_EQ((*got)[1].resolved_uuid, "e-ali");
  // The deleted person's link is dropped and nobody live matches.
  EXPECT_EQ((*got)[2].confidence, "none");
  EXPECT_FALSE((*got)[2].remembered);
  EXPECT_TRUE((*got)[3].ignored);
  EXPECT_EQ((*got)[3].confidence, "remembered");

  exec("DROP TABLE external_person_links");
  auto failed = plan_import::load_person_resolution_data(*pool_, "lila", {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, plan_import::PlanImportError::Kind::internal);
  EXPECT_NE(failed.error().message.find("external_person_links"), std::string::npos) << failed.error().message;
}

}  // namespace
}  // namespace quorel::test
