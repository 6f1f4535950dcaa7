// The MEBBİS person match: each deciding step, and the step order where two could decide.
#include "matching/mebbis_match.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quorel::matching {
namespace {

struct Case {
  const char* what;
  MatchSubject person;
  std::vector<ScrapedRow> rows;
  MebbisMatch expected;
};

TEST(MebbisMatchPerson, EachStepDecidesInOrder) {
  auto row = [](const char* name, std::optional<std::string> tc) { return make_scraped_row(name, std::move(tc)); };
  const std::vector<Case> cases = {
      {"no rows", {"AL* YIL***", std::nullopt, "1*******4*6", std::nullopt}, {}, {"no_match", 3, std::nullopt}},
      {"plain tc, digits compared",
       {"AL* YIL***", std::nullopt, std::nullopt, "100 000 00146"},
       {row("Veli Kaya", "10000000146"), row("Ali Yılmaz", "10000000147")},
       {"plain_tc", 0, 0}},
      {"plain tc twice falls through to the plain name",
       {"AL* YIL***", "ali yılmaz", std::nullopt, "10000000146"},
       {row("Veli Kaya", "10000000146"), row("Ali  Yılmaz", "10000000146")},
       {"plain_name", 0, 1}},
      {"masked tc fits one row whose name fits",
       {"AL* YIL***", std::nullopt, "1*******4*6", std::nullopt},
       {row("Veli Kaya", "20000000146"), row("Ali Yılmaz", "10000000446")},
       {"tc_and_name", 0, 1}},
      {"masked tc fits one row whose name does not",
       {"AL* YIL***", std::nullopt, "1*******4*6", std::nullopt},
       {row("Veli Kaya", "10000000446")},
       {"tc_only", 1, 0}},
      {"masked tc fits two, one by name",
       {"AL* YIL***", std::nullopt, "1*******4*6", std::nullopt},
       {row("Veli Kaya", "10000000446"), row("Ali Yılmaz", "19999999496")},
       {"tc_and_name", 0, 1}},
      {"masked tc fits two, both by name: the first, tc only",
       {"AL* YIL***", std::nullopt, "1*******4*6", std::nullopt},
       {row("Ali Yılmaz", "10000000446"), row("Ala Yıldız", "19999999496")},
       {"tc_only", 1, 0}},
      {"wrong length fits no row, the name decides",
       {"AL* YIL***", std::nullopt, "1*******4*6", std::nullopt},
       {row("Ali Yılmaz", "1000000446"), row("Veli Kaya", std::nullopt)},
       {"name_unique", 1, 0}},
      {"two names fit",
       {"AL* YIL***", std::nullopt, std::nullopt, std::nullopt},
       {row("Veli Kaya", std::nullopt), row("Ali Yılmaz", std::nullopt), row("Ala Yıldız", std::nullopt)},
       {"name_ambiguous", 2, 1}},
      {"nothing fits",
       {"AL* YIL***", "  ", std::nullopt, ""},
       {row("Veli Kaya", "10000000146")},
       {"no_match", 3, std::nullopt}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mebbis_match_person(c.person, c.rows), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace quorel::matching
