// The pure rules of the person merge: the name fold, masked comparisons, the evidence of a pair
// and its fingerprint.
#include "merge/evidence.hpp"
#include "merge/records.hpp"
#include "sha256_hex.hpp"

#include <gtest/gtest.h>

namespace quorel::test {
namespace {

using merge::MergeEvidence;
using merge::MergePerson;

MergePerson zuv(std::string uuid, std::string full_name, std::optional<std::string> masked_tc = std::nullopt,
                int type = 1) {
  MergePerson p;
  p.uuid = std::move(uuid);
  p.source = "zuv";
  p.full_name = std::move(full_name);
  p.identity_number = std::move(masked_tc);
  p.individual_type = type;
  return p;
}

MergePerson local(std::string uuid, std::string name, std::optional<std::string> tc = std::nullopt, int type = 1) {
  MergePerson p;
  p.uuid = std::move(uuid);
  p.source = "local";
  p.full_name = "masked";
  p.full_name_plain = std::move(name);
  p.identity_number_plain = std::move(tc);
  p.individual_type = type;
  return p;
}

TEST(MergeNormalize, FoldsTurkishLettersDropsBlanksAndLowersTheRest) {
  EXPECT_EQ(merge::normalize_for_merge_compare("ÇİÇEK IŞIĞI"), "cicekisigi");
  EXPECT_EQ(merge::normalize_for_merge_compare("çiçek ışığı"), "cicekisigi");
  EXPECT_EQ(merge::normalize_for_merge_compare(" A*b\tÖz\u00a0Ü "), "a*bozu");
  // Full lower-case mapping of a letter outside the Turkish set.
  EXPECT_EQ(merge::normalize_for_merge_compare("ÉΣ"), "éσ");
}

TEST(MergeMaskedText, NeedsSameLengthEnoughKnownCharactersAndAgreement) {
  struct Case {
    const char* masked;
    const char* clear;
    std::size_t min;
    bool expected;
  } cases[] = {
      {"Ah**t", "Ahmet", 2, true},  {"Ah**t", "Ahmet", 4, false}, {"Ah**t", "Ahmed", 2, false},
      {"Ah**t", "Ahmett", 2, false}, {"", "", 0, false},          {"A h**t", "ahmet", 3, true},
      {"*****", "ahmet", 0, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(merge::masked_text_matches(c.masked, c.clear, c.min), c.expected) << c.masked << " / " << c.clear;
  }
}

TEST(MergeEvidenceRules, ClassifiesEveryKindOfPair) {
  const std::string tc = "12345678901";
  struct Case {
    const char* name;
    MergePerson a;
    MergePerson b;
    std::optional<MergeEvidence> expected;
  };
  auto z_plain = zuv("z", "A**** Y*****");
  z_plain.full_name_plain = "Ahmet  Yılmaz";
  auto z_tc_override = zuv("z", "Ah**t Y****z", "99999999999");
  z_tc_override.identity_number_masked_override = "1*********1";
  auto l_no_role = local("l", "Ahmet Yılmaz", "123 456 789 01");
  l_no_role.individual_type.reset();
  auto z_other = zuv("z", "Ahmet");
  z_other.source = "ZUV";
  const Case cases[] = {
      {"two zuv with equal numbers", [&] { auto p = zuv("a", "x"); p.identity_number_plain = tc; return p; }(),
       [&] { auto p = zuv("b", "x"); p.identity_number_plain = tc; return p; }(), std::nullopt},
      {"two locals, same digits written differently", local("a", "X", "123 456 789 01"), local("b", "Y", tc),
       MergeEvidence::plain_tc_exact},
      {"two locals, other roles", local("a", "X", tc, 1), local("b", "Y", tc, 2), MergeEvidence::role_conflict},
      {"two locals, one role absent", local("a", "X", tc), l_no_role, MergeEvidence::role_conflict},
      {"two locals, no numbers, same name", local("a", "Ahmet"), local("b", "Ahmet"), std::nullopt},
      {"10 digits count as no number", zuv("z", "Ah**t Y****z"), local("l", "Ahmet Yılmaz", "1234567890"),
       MergeEvidence::masked_name_only},
      {"masked number and names", zuv("z", "Ah**t Y****z", "1234*****01"), local("l", "Ahmet Yılmaz", tc),
       MergeEvidence::masked_tc_and_name},
      {"masked number disagrees, no fall-back", zuv("z", "Ah**t Y****z", "1234*****02"),
       local("l", "Ahmet Yılmaz", tc), std::nullopt},
      {"two known digits only", zuv("z", "Ah**t Y****z", "1*********1"), local("l", "Ahmet Yılmaz", tc),
       std::nullopt},
      {"masked number of 10 characters", zuv("z", "Ah**t Y****z", "1234****01"), local("l", "Ahmet Yılmaz", tc),
       std::nullopt},
      {"number override wins over the stored mask", z_tc_override, local("l", "Ahmet Yılmaz", tc), std::nullopt},
      {"masked name with 4 known letters", zuv("z", "Ahm*t"), local("l", "Ahmet"), MergeEvidence::masked_name_only},
      {"masked name with 3 known letters", zuv("z", "Ah**t"), local("l", "Ahmet"), std::nullopt},
      {"zuv clear name compared by equality", z_plain, local("l", "AHMET YILMAZ"), MergeEvidence::masked_name_only},
      {"different roles", zuv("z", "Ahm*t", std::nullopt, 2), local("l", "Ahmet"), std::nullopt},
      {"unknown source", z_other, local("l", "Ahmet"), std::nullopt},
      {"masked name of another length", zuv("z", "Ahm*tt"), local("l", "Ahmet"), std::nullopt},
      {"local name falls back to full_name", zuv("z", "Ahm*t"),
       [] { auto p = local("l", "  "); p.full_name = "Ahmet"; return p; }(), MergeEvidence::masked_name_only},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(merge::classify_merge_evidence(c.a, c.b), c.expected) << c.name;
    EXPECT_EQ(merge::classify_merge_evidence(c.b, c.a), c.expected) << c.name << " (swapped)";
  }
}

TEST(MergeEvidenceRules, ParsesOnlyTheExactTexts) {
  EXPECT_EQ(merge::parse_merge_evidence("masked_tc_and_name"), MergeEvidence::masked_tc_and_name);
  EXPECT_EQ(merge::parse_merge_evidence("role_conflict"), MergeEvidence::role_conflict);
  EXPECT_EQ(merge::parse_merge_evidence("PLAIN_TC_EXACT").error(), "merge_candidate_invalid_evidence");
  EXPECT_EQ(merge::merge_evidence_rank("other"), 3);
}

TEST(MergeFingerprint, HashesTheSeventeenTextsJoinedByUnitSeparators) {
  auto a = zuv("a-1", "Ah**t", "1234*****01");
  auto b = local("b-2", "Ahmet ", "12345678901");
  const std::string joined = std::string("a-1\x1f" "b-2\x1f" "zuv\x1f" "local\x1f" "masked_tc_and_name\x1f") +
                             "Ah**t\x1f" "masked\x1f" "\x1f" "Ahmet \x1f" "\x1f" "\x1f" "1234*****01\x1f" "\x1f" "\x1f" "12345678901\x1f" "\x1f";
  EXPECT_EQ(merge::merge_evidence_fingerprint(a, b, MergeEvidence::masked_tc_and_name), sha256_hex(joined));
  EXPECT_NE(merge::merge_evidence_fingerprint(b, a, MergeEvidence::masked_tc_and_name), sha256_hex(joined));
  // An absent clear name and an empty one are the same part.
  auto a2 = a;
  a2.full_name_plain = "";
  EXPECT_EQ(merge::merge_evidence_fingerprint(a2, b, MergeEvidence::masked_tc_and_name), sha256_hex(joined));
}

TEST(MergePersonViewRules, PicksTheFirstNonBlankNameElseTheUuidStart) {
  auto p = zuv("0123456789abcdef", "  Ah**t ");
  EXPECT_EQ(merge::merge_candidate_person_view(p).display_name, "Ah**t");
  p.full_name_masked_override = " Ahm*t ";
  EXPECT_EQ(merge::merge_candidate_person_view(p).display_name, "Ahm*t");
  p.full_name_plain = "Ahmet";
  EXPECT_EQ(merge::merge_candidate_person_view(p).display_name, "Ahmet");
  auto blank = zuv("0123456789abcdef", " ");
  blank.full_name_plain = "";
  EXPECT_EQ(merge::merge_candidate_person_view(blank).display_name, "01234567");
}

}  // namespace
}  // namespace quorel::test
