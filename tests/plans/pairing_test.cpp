#include "plans/pairing.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quorel::plans {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

TEST(LessonHourRows, ConfirmationNeedsTheExactTriple) {
  std::vector<ConfirmedRow> rows{{"2025-03-12", "7", "10:05"}, {"2025-03-12", "7", "10:05"}};
  auto set = confirmed_rows_set(rows);
  EXPECT_EQ(set.size(), 1u);
  std::optional<ConfirmedRows> some(set);
  EXPECT_TRUE(is_saat_row_confirmed(std::nullopt, "x", "y", "z"));
  EXPECT_FALSE(is_saat_row_confirmed(ConfirmedRows{}, "2025-03-12", "7", "10:05"));
  EXPECT_TRUE(is_saat_row_confirmed(some, "2025-03-12", "7", "10:05"));
  EXPECT_FALSE(is_saat_row_confirmed(some, "2025-03-12", "7", "10:06"));
  EXPECT_FALSE(is_saat_row_confirmed(some, "2025-03-13", "7", "10:05"));
}

TEST(LessonHourRows, BestOverlap) {
  auto at = [](int h, int m, int s = 0) { return nanoseconds(hours(h) + minutes(m) + seconds(s)); };
  struct Case {
    std::string name;
    nanoseconds row_start;
    std::vector<OverlapCandidate> candidates;
    std::optional<std::pair<std::size_t, std::int64_t>> expected;
  } cases[] = {
      {"exactly 60 s", at(10, 0), {{at(10, 39), {"p"}}}, std::pair{std::size_t{0}, std::int64_t{1}}},
      {"59 s", at(10, 0), {{at(10, 39, 1), {"p"}}}, std::nullopt},
      {"later wins ties", at(10, 0), {{at(10, 5), {"p"}}, {at(9, 55), {"p"}}}, std::pair{std::size_t{1}, std::int64_t{35}}},
      {"larger stays", at(10, 0), {{at(10, 5), {"p"}}, {at(10, 10), {"p"}}}, std::pair{std::size_t{0}, std::int64_t{35}}},
      {"person missing", at(10, 0), {{at(10, 0), {"q", "P"}}}, std::nullopt},
      {"past midnight", at(23, 50), {{at(23, 50), {"p"}}}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = find_best_overlap_plan("p", c.row_start, 40, c.candidates);
    if (!c.expected) {
      EXPECT_FALSE(got) << c.name;
      continue;
    }
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->index, c.expected->first) << c.name;
    EXPECT_EQ(got->minutes, c.expected->second) << c.name;
  }
}

TEST(ErrorChain, JoinsEveryCauseOutermostFirst) {
  EXPECT_EQ(error_chain_text(std::runtime_error("tek")), "tek");
  try {
    try {
      try {
        throw std::runtime_error("zaman aşımı");
      } catch (...) {
        std::throw_with_nested(std::runtime_error("bağlantı │ kurulamadı"));
      }
    } catch (...) {
      std::throw_with_nested(std::runtime_error("istek başarısız"));
    }
  } catch (const std::exception& e) {
    EXPECT_EQ(error_chain_text(e), "istek başarısız │ bağlantı │ kurulamadı │ zaman aşımı");
  }
}

}  // namespace
}  // namespace quorel::plans
