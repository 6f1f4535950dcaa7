#include "app/bootstrap.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

using namespace quorel;
using db::LegacyPolicy;

TEST(Bootstrap, LegacyPolicyFromEnvironment) {
  struct Case {
    std::optional<std::string> disable, assume;
    LegacyPolicy want;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, LegacyPolicy::Heal},
      {"1", std::nullopt, LegacyPolicy::Skip},
      {"", std::nullopt, LegacyPolicy::Skip},
      {std::nullopt, "", LegacyPolicy::AssumeBaseline},
      {"0", "1", LegacyPolicy::Skip},
  };
  for (const auto& c : cases) {
    test::ScopedEnv d("QUOREL_DISABLE_SCHEMA_RECONCILE", c.disable);
    test::ScopedEnv a("QUOREL_ASSUME_SCHEMA_BASELINE", c.assume);
    EXPECT_EQ(app::legacy_policy_from_env(), c.want) << c.disable.value_or("-") << "/" << c.assume.value_or("-");
  }
}
