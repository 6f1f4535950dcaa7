// The lesson-hour phase against a scripted preview: stops, repeats and the days it leaves.
#include "plan_check/saat_phase.hpp"

#include "support/test_support.hpp"
#include "util/calendar.hpp"
#include "wire/text.hpp"

#include <gtest/gtest.h>

#include <map>

namespace quorel::test {
namespace {

using namespace std::chrono;
using plan_check::SaatPreviewResult;

std::vector<year_month_day> march_days(unsigned first, unsigned count) {
  std::vector<year_month_day> out;
  for (unsigned i = 0; i < count; ++i) out.emplace_back(year{2025}, month{3}, day{first + i});
  return out;
}

lesson_hours::SaatPreviewRow update_row(std::string id) {
  return {id, "ref", "10.03.2025", "1", "Öğrenci", "Eğitimci", "09:00", "09:10", "update", false};
}

// Each day answers its scripted result; a day without a script answers one update row.
struct ScriptedPreview {
  std::map<unsigned, std::string> errors;  // day of March -> failure text
  std::vector<std::string> asked;
  std::vector<plan_check::CheckProgress> progress;

  plan_check::SaatPhaseResult run(std::string provider, std::vector<year_month_day> dates) {
    auto preview = [this](plan_import::ProviderKind, year_month_day d) -> runtime::awaitable<SaatPreviewResult> {
      asked.push_back(util::date_text(d));
      auto it = errors.find(static_cast<unsigned>(d.day()));
      if (it != errors.end()) co_return std::unexpected(it->second);
      co_return std::vector{update_row(util::date_text(d))};
    };
    return run_async(plan_check::run_saat_phase(std::move(provider), std::move(dates), preview,
                                                [this](const plan_check::CheckProgress& p) { progress.push_back(p); }));
  }
};

// "ok", "-" (no result) or the day's error text.
std::vector<std::string> outline(const plan_check::SaatPhaseResult& r) {
  std::vector<std::string> out;
  for (const auto& d : r.days) out.push_back(!d ? "-" : d->error ? *d->error : "ok");
  return out;
}

TEST(PlanCheckSaatPhase, StopsAndRepeatsFollowTheFailures) {
  struct Case {
    std::string name;
    std::map<unsigned, std::string> errors;
    std::vector<std::string> days;
    std::optional<plan_check::CheckFailure> failure;
    std::size_t asked;
  };
  const std::string down = "connection refused";
  const std::vector<Case> cases{
      {"all well", {}, {"ok", "ok", "ok", "ok", "ok"}, std::nullopt, 5},
      {"no login on the first day", {{10, "no_credentials"}}, {"-", "-", "-", "-", "-"},
       plan_check::CheckFailure{"saat", "no_credentials", std::nullopt}, 1},
      {"other failure on the first day only", {{10, down}}, {down, "ok", "ok", "ok", "ok"}, std::nullopt, 5},
      {"credentials fail on the third day", {{12, "credentials_error"}},
       {"ok", "ok", "credentials_error", "credentials_error", "credentials_error"}, std::nullopt, 3},
      {"three in a row", {{10, down}, {11, down}, {12, down}, {13, down}}, {down, down, down, down, down},
       std::nullopt, 3},
      {"a different text resets the count", {{10, down}, {11, "timeout"}, {12, down}, {13, down}},
       {down, "timeout", down, down, "ok"}, std::nullopt, 5},
      {"a good day resets the count", {{10, down}, {11, down}, {13, down}, {14, down}},
       {down, down, "ok", down, down}, std::nullopt, 5},
  };
  for (const auto& c : cases) {
    ScriptedPreview p{c.errors, {}, {}};
    auto r = p.run("lila", march_days(10, 5));
    EXPECT_EQ(outline(r), c.days) << c.name;
    EXPECT_EQ(r.failure, c.failure) << c.name;
    EXPECT_EQ(p.asked.size(), c.asked) << c.name;
  }
}

TEST(PlanCheckSaatPhase, ProgressPrecedesEachPreviewAndAnUnknownProviderAsksNothing) {
  ScriptedPreview p;
  auto r = p.run("ecop", march_days(10, 2));
  ASSERT_EQ(p.progress.size(), 2U);
  EXPECT_EQ(p.progress[0], (plan_check::CheckProgress{"saat", "2025-03-10", 1, 2}));
  EXPECT_EQ(p.progress[1], (plan_check::CheckProgress{"saat", "2025-03-11", 2, 2}));
  ASSERT_TRUE(r.days[1]);
  EXPECT_EQ(r.days[1]->update, 1U);

  ScriptedPreview unknown;
  auto u = unknown.run("Lila", march_days(10, 2));
  EXPECT_EQ(u.failure, (plan_check::CheckFailure{"saat", "unknown_provider", std::nullopt}));
  EXPECT_TRUE(unknown.asked.empty());
  EXPECT_TRUE(unknown.progress.empty());
  EXPECT_EQ(outline(u), (std::vector<std::string>{"-", "-"}));
}

}  // namespace
}  // namespace quorel::test
