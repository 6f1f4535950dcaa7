#include "plan_import/provider_kind.hpp"
#include "plan_import/records.hpp"
#include "wire/json.hpp"

#include <gtest/gtest.h>

using namespace quorel::wire;
using namespace quorel::plan_import;

namespace {

template <class T>
std::string provider_web(std::string_view body) {
  auto r = read_body<T>(body);
  if (r) return "ok";
  auto refusal = web_refusal(r.error());
  return refusal.body.substr(refusal.body.find(": ") + 2);
}

}  // namespace

TEST(ProviderKind, OnlyTheExactNames) {
  EXPECT_EQ(parse_provider_kind("lila"), ProviderKind::Lila);
  EXPECT_EQ(parse_provider_kind("ecop"), ProviderKind::Ecop);
  EXPECT_EQ(parse_provider_kind("yopeck"), ProviderKind::Yopeck);
  for (std::string_view bad : {"", "Lila", "ECOP", " yopeck", "lila ", "wecos", "web"})
    EXPECT_EQ(parse_provider_kind(bad), std::unexpected(std::string("unknown_provider"))) << bad;
  EXPECT_TRUE(ecop_transport_is_web("web"));
  for (std::string_view other : {"Web", "mysql", "", " web"}) EXPECT_FALSE(ecop_transport_is_web(other)) << other;
}

TEST(ProviderRecords, ApplyPlanBodyKeysAndArrays) {
  const std::string full =
      R"({"provider":"ecop","external_plan_id":"15","start_at":"s","end_at":"e","educator_zuv_uuid":"u",)"
      R"("student_zuv_uuids":[],"dedup":false,"force_update":true)";
  auto read = read_body<ApplyPlanBody>(full + "}");
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->lesson_kind_id);
  EXPECT_TRUE(read->force_update);
  EXPECT_EQ(read_body<ApplyPlanBody>(full + R"(,"lesson_kind_id":-4})")->lesson_kind_id, -4);
  EXPECT_FALSE(read_body<ApplyPlanBody>(full + R"(,"lesson_kind_id":null})")->lesson_kind_id);

  struct Case {
    std::string body;
    std::string answer;
  } cases[] = {
      {R"({"provider":"ecop","external_plan_id":"15","start_at":"s","end_at":"e","educator_zuv_uuid":"u","student_zuv_uuids":[],"force_update":true})",
       "missing field `dedup` at line 1 column 138"},
      {full + R"(,"dedup":true})", "duplicate field `dedup` at line 1 column 159"},
      {R"({"externalPlanId":"x"})", "missing field `provider` at line 1 column 22"},
      {full + R"(,"lesson_kind_id":3.5})", "lesson_kind_id: invalid type: floating point `3.5`, expected i64 at line 1 column 172"},
      {full + R"(,"lesson_kind_id":"3"})", "lesson_kind_id: invalid type: string \"3\", expected i64 at line 1 column 172"},
      {R"(["ecop","15","s","e","u",[],false,true])", "ok"},
      {R"(["ecop","15","s","e","u",[],false])", "invalid length 7, expected struct ApplyPlanBody with 9 elements at line 1 column 34"},
  };
  for (const auto& c : cases) EXPECT_EQ(provider_web<ApplyPlanBody>(c.body), c.answer) << c.body;
  EXPECT_NE(provider_web<ApplyPlanBody>(full + R"(,"lesson_kind_id":9223372036854775808})"), "ok");
  EXPECT_NE(provider_web<ApplyPlanBody>(full + R"(,"lesson_kind_id":1e3})"), "ok");
  EXPECT_NE(provider_web<ApplyPlanBody>(R"({"provider":"ecop","dedup":"true"})").find("dedup: invalid type: string"), std::string::npos);
}

TEST(ProviderRecords, DecisionsAndTheOtherBodies) {
  auto links = read_body<SavePersonLinksBody>(
      R"({"provider":"lila","decisions":[{"kind":"student","external_id":"7","ignored":false},["educator","8",null,true]]})");
  ASSERT_TRUE(links);
  EXPECT_EQ(links->decisions, (std::vector<PersonLinkDecision>{{"student", "7", std::nullopt, false},
                                                               {"educator", "8", std::nullopt, true}}));
  EXPECT_EQ(provider_web<PersonLinkDecision>(R"({"kind":"x","external_id":"7","zuv_uuid":"u"})"),
            "missing field `ignored` at line 1 column 45");
  EXPECT_EQ(provider_web<PersonLinkDecision>(R"(["student","7",null])"),
            "invalid length 3, expected struct PersonLinkDecision with 4 elements at line 1 column 20");
  EXPECT_EQ(provider_web<PersonLinkDecision>(R"("x")"), "invalid type: string \"x\", expected struct PersonLinkDecision at line 1 column 3");
  EXPECT_EQ(provider_web<SavePersonLinksBody>(R"({"provider":"lila","decisions":[]})"), "ok");
  EXPECT_EQ(provider_web<SavePersonLinksBody>(R"({"provider":"lila","decisions":null})"),
            "decisions: invalid type: null, expected a sequence at line 1 column 35");
  EXPECT_EQ(provider_web<FetchRangeBody>(R"({"provider":"a","provider":"a","start":"s","end":"e"})"),
            "duplicate field `provider` at line 1 column 26");
  EXPECT_EQ(provider_web<WecosStoreSessionBody>(R"({"wecos_user":"a","extra":{"x":[1]},"krm_kod":"b"})"), "ok");
  EXPECT_EQ(provider_web<SaveCredentialsBody>(R"({"provider":"ecop","server_url":"h","username":"u","password":""})"), "ok");

  struct Short {
    std::string answer;
    std::string expected;
  } shorts[] = {
      {provider_web<ProviderBody>("[]"), "struct ProviderBody with 1 element"},
      {provider_web<TransportBody>("[]"), "struct TransportBody with 1 element"},
      {provider_web<FetchDayBody>("[]"), "struct FetchDayBody with 2 elements"},
      {provider_web<SavePersonLinksBody>("[]"), "struct SavePersonLinksBody with 2 elements"},
      {provider_web<FetchRangeBody>("[]"), "struct FetchRangeBody with 3 elements"},
      {provider_web<WecosStoreSessionBody>("[]"), "struct WecosStoreSessionBody with 2 elements"},
      {provider_web<SaveCredentialsBody>("[]"), "struct SaveCredentialsBody with 4 elements"},
      {provider_web<DiscoverBody>("[]"), "struct DiscoverBody with 3 elements"},
  };
  for (const auto& s : shorts) EXPECT_NE(s.answer.find(s.expected), std::string::npos) << s.answer;
}
