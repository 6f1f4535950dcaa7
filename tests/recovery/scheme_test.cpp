// The recovery-code scheme: install codes, their spellings, the time codes and the window of steps
// a code is good for.
#include "recovery/keys.hpp"
#include "accounts/recovery.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace quorel;
using namespace quorel::accounts;

namespace {

config::Key32 key_of(std::uint8_t seed) { return test::stepped_key(seed, 13); }

const config::Key32 kKey = key_of(3);

}  // namespace

TEST(InstallCode, KnownDigestGivesKnownCode) {
  // SHA-256("abc") begins ba 78 16 bf 8f 01 cf ea 41 41; each byte's low five bits pick a symbol.
  EXPECT_EQ(recovery_install_code_text("abc"), "TRPZ-F1F-A11");
}

TEST(InstallCode, ShapeAndAlphabetOverManyIdentifiers) {
  std::set<std::string> seen;
  for (int i = 0; i < 500; ++i) {
    auto id = "installation-" + std::to_string(i);
    auto code = recovery_install_code_text(id);
    ASSERT_EQ(code.size(), 12u) << code;
    EXPECT_EQ(code[4], '-') << code;
    EXPECT_EQ(code[8], '-') << code;
    for (std::size_t j = 0; j < code.size(); ++j) {
      if (j == 4 || j == 8) continue;
      EXPECT_NE(std::string("0123456789ABCDEFGHJKMNPQRSTVWXYZ").find(code[j]), std::string::npos) << code;
    }
    EXPECT_EQ(code.find_first_of("ILOU"), std::string::npos) << code;
    EXPECT_EQ(recovery_install_code_text(id), code) << "the same identifier always gives the same code";
    seen.insert(code);
  }
  EXPECT_GT(seen.size(), 495u) << "distinct identifiers give distinct codes";
}

TEST(InstallCode, NormalizationTable) {
  struct Case {
    std::string in, out;
  };
  for (const auto& c : std::vector<Case>{
           {"TRPZ-F1F-A11", "TRPZF1FA11"},
           {"trpz f1f a1l", "TRPZF1FA11"},
           {"TRPZF1FA11", "TRPZF1FA11"},
           {"trpz-fif-aio", "TRPZF1FA10"},
           {"o0-Ll-Ii", "001111"},
           {"ab\tcd", "AB\tCD"},          // only blanks and dashes are dropped
           {"ı-ç", "ıç"},                  // other letters keep their case
           {"", ""},
       }) {
    EXPECT_EQ(normalize_install_code(c.in), c.out) << c.in;
  }
}

TEST(RecoveryCode, KnownAnswersOfTheHmacSha256Hotp) {
  // The published HMAC-SHA256 time-code vectors (30-second steps, 32-byte ASCII key), taken here
  // as counters: they pin the counter encoding, the truncation and the eight digits.
  InstallSecret secret{};
  std::string ascii = "12345678901234567890123456789012";
  std::copy(ascii.begin(), ascii.end(), secret.begin());
  struct Case {
    std::int64_t counter;
    std::uint32_t code;
  };
  for (const auto& c : std::vector<Case>{{1, 46119246},
                                         {37037036, 68084774},
                                         {37037037, 67062674},
                                         {41152263, 91819424},
                                         {66666666, 90698825},
                                         {666666666, 77737706}}) {
    EXPECT_EQ(recovery_code_at(secret, c.counter), c.code) << c.counter;
  }
}

TEST(RecoveryCode, AcceptedOneStepEitherWayAndNoFurther) {
  const std::string install = recovery_install_code_text("machine-1");
  auto secret = derive_install_secret(kKey, install);
  const std::uint64_t now = 1'800'000'123;  // inside step 6000000
  const std::int64_t t = recovery_step(now);
  ASSERT_EQ(t, 6'000'000);
  struct Case {
    std::int64_t offset;
    bool accepted;
  };
  for (const auto& c : std::vector<Case>{{-2, false}, {-1, true}, {0, true}, {1, true}, {2, false}}) {
    auto code = recovery_code_at(secret, t + c.offset);
    EXPECT_EQ(recovery_verify(kKey, install, code, now), c.accepted) << "offset " << c.offset;
    auto steps = recovery_matching_steps(kKey, install, code, now);
    if (c.accepted) {
      ASSERT_FALSE(steps.empty());
      EXPECT_EQ(steps.front(), t + c.offset);
    } else {
      EXPECT_TRUE(steps.empty());
    }
  }
  // Step edges: the last second of the step before and the first of the step after still accept.
  auto code = recovery_code_at(secret, t);
  EXPECT_TRUE(recovery_verify(kKey, install, code, static_cast<std::uint64_t>((t - 1) * 300)));
  EXPECT_TRUE(recovery_verify(kKey, install, code, static_cast<std::uint64_t>((t + 2) * 300 - 1)));
  EXPECT_FALSE(recovery_verify(kKey, install, code, static_cast<std::uint64_t>((t - 1) * 300 - 1)));
  EXPECT_FALSE(recovery_verify(kKey, install, code, static_cast<std::uint64_t>((t + 2) * 300)));
}

TEST(RecoveryCode, ClockAtTheEpochTriesStepsMinusOneToOne) {
  const std::string install = "ABCD-EFG-HJK";
  auto secret = derive_install_secret(kKey, install);
  EXPECT_TRUE(recovery_verify(kKey, install, recovery_code_at(secret, -1), 0));
  EXPECT_TRUE(recovery_verify(kKey, install, recovery_code_at(secret, 0), 0));
  EXPECT_TRUE(recovery_verify(kKey, install, recovery_code_at(secret, 1), 0));
  EXPECT_FALSE(recovery_verify(kKey, install, recovery_code_at(secret, -2), 0));
  EXPECT_FALSE(recovery_verify(kKey, install, recovery_code_at(secret, 2), 0));
  EXPECT_NE(recovery_code_at(secret, -1), recovery_code_at(secret, 0xffff)) << "-1 is not read as a small counter";
}

TEST(RecoveryCode, SpellingsOfTheInstallCodeGiveTheSameAnswer) {
  const std::uint64_t now = 1'750'000'000;
  // An install code with 1s and 0s, so the look-alike letters matter.
  const std::string shown = "TRPZ-F1F-A10";
  auto code = support_recovery_code(kKey, shown, now);
  for (std::string typed : {"TRPZ-F1F-A10", "trpz-f1f-a10", "TRPZ F1F A10", "trpzfif-alo", "TRPZF1FA10"}) {
    EXPECT_TRUE(recovery_verify(kKey, typed, code, now)) << typed;
    EXPECT_EQ(support_recovery_code(kKey, typed, now), code) << typed;
  }
  EXPECT_FALSE(recovery_verify(kKey, "TRPZ-F1F-A11", code, now)) << "another install code";
  EXPECT_FALSE(recovery_verify(key_of(4), shown, code, now)) << "another key";
}

TEST(RecoveryCode, CodesStayWithinEightDigitsAndFormatWithLeadingZeros) {
  auto secret = derive_install_secret(kKey, "ZZZZ-ZZZ-ZZZ");
  bool small_seen = false;
  for (std::int64_t s = 0; s < 2000; ++s) {
    auto code = recovery_code_at(secret, s);
    ASSERT_LT(code, 100'000'000u);
    auto text = format_recovery_code(code);
    ASSERT_EQ(text.size(), 8u);
    EXPECT_EQ(std::stoul(text), code);
    if (code < 10'000'000u) small_seen = true;
  }
  EXPECT_TRUE(small_seen) << "about one step in ten has a code with a leading zero";
  EXPECT_EQ(format_recovery_code(42), "00000042");
}
