// The Turkish-aware matching toolkit: folds, masked names, identity patterns, link resolution and
// the steps over scraped MEBBİS rows.
#include "matching/names.hpp"
#include "matching/scraped_rows.hpp"
#include "mebbis/records.hpp"
#include "people/names.hpp"

#include <gtest/gtest.h>

namespace quorel::matching {
namespace {

TEST(TurkishFold, DottedAndDotlessIAndFullUpperCase) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"  ali   veli  ", "ALİ VELİ"},
      {"Işık", "İŞIK"},
      {"ışık", "IŞIK"},
      {"IŞIK", "İŞİK"},
      {"ISIK", "İSİK"},
      {"isik", "İSİK"},
      {"İSİK", "İSİK"},
      {"ısık", "ISIK"},
      {"straße", "STRASSE"},        // ß has a two-letter upper case
      {"çağrı öğün", "ÇAĞRI ÖĞÜN"},
      {"a\u00a0\t\nb\u3000c", "A B C"},  // every Unicode white space run is one blank
      {"ΌΣΟΣ όσος", "ΌΣΟΣ ΌΣΟΣ"},    // final sigma has no context here
      {"", ""},
      {" \t ", ""},
      {"A•**", "A•**"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(turkish_fold_upper(c.in), c.out) << c.in;
    // White space collapses as the people area normalises names.
    EXPECT_EQ(turkish_fold_upper(people::normalize_person_name(c.in)), c.out) << c.in;
  }
}

TEST(MaskedNames, PartsOfMasksAndPlainNames) {
  struct Case {
    std::string_view masked;
    MaskedNameParts parts;
  } cases[] = {
      {"Al* Yıl***", {"AL", "", 10}},
      {"A** Y***Z", {"A", "Z", 9}},
      {"a•• yıl•z", {"A", "Z", 9}},    // the bullet is a mask too, one character each
      {"ali veli", {"ALİ VELİ", "", 8}},
      {"***", {"", "", 3}},
      {"•*•", {"", "", 3}},
  };
  for (const auto& c : cases) EXPECT_EQ(masked_name_parts(c.masked), c.parts) << c.masked;
}

TEST(MaskedNames, FuzzyMatchAllowsOneCharacterEitherWay) {
  struct Case {
    std::string_view masked, name;
    bool matches;
  } cases[] = {
      {"AL* YIL***", "Ali Yılmaz", true},
      {"AL* YIL***", "ali yılmazz", true},    // one more
      {"AL* YIL***", "Ali Yılma", true},      // one fewer
      {"AL* YIL***", "Ali Yılmazlar", false}, // three more
      {"AL* YIL***", "Veli Yılmaz", false},   // prefix differs
      {"A** Y***Z", "Ali Yılmaz", true},
      {"A** Y***Z", "Ali Yılmat", false},     // suffix differs
      {"A•• Y•••Z", "ALİ YILMAZ", true},
      {"Işık", "ışık", false},                // dotless small i stays apart from I
      {"Işık", "ISIK", false},
      {"ali veli", "ALİ VELİ", true},         // no mask: the whole name is the prefix
      {"ali veli", "ali velii", true},
      {"ali veli", "ali vel", false},         // must begin with the whole name
      {"***", "abcd", true},                  // only masks: the length alone
      {"***", "ab", true},
      {"***", "abcde", false},
      {"ALİ*", "ali", true},                  // a trailing mask: prefix and length only
  };
  for (const auto& c : cases) {
    EXPECT_EQ(name_matches_fuzzy(masked_name_parts(c.masked), c.name), c.matches) << c.masked << " / " << c.name;
    EXPECT_EQ(name_matches_fuzzy(masked_name_parts(c.masked), fold_name(c.name)), c.matches) << c.masked;
  }
}

TEST(IdentityPatterns, VisibleDigitsAndLength) {
  const auto pattern = identity_digit_pattern("1*********6");
  EXPECT_EQ(pattern.total, 11u);
  EXPECT_EQ(pattern.digits, (std::vector<std::pair<std::size_t, char>>{{0, '1'}, {10, '6'}}));
  EXPECT_EQ(identity_digit_pattern("1••••••••46").digits,
            (std::vector<std::pair<std::size_t, char>>{{0, '1'}, {9, '4'}, {10, '6'}}));
  struct Case {
    std::string_view masked, text;
    bool matches;
  } cases[] = {
      {"1*********6", "10000000146", true},
      {"1*********6", "100 000 001 46", true},  // separators dropped
      {"1*********6", "1000-0000-146", true},
      {"1*********6", "20000000146", false},
      {"1*********6", "1000000014", false},   // 10 digits
      {"1*********6", "100000001466", false}, // 12 digits
      {"***********", "98765432109", true},   // no visible digit: any number of the length
      {"***********", "9876543210", false},
      {"1••••••••46", "12345678946", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(name_matches_pattern(identity_digit_pattern(c.masked), c.text), c.matches) << c.masked << " / " << c.text;
  }
}

// The pattern reads a masked number as the people area splits it into characters and digits.
TEST(IdentityPatterns, AgreeWithThePeopleAreasDigitPositions) {
  for (std::string_view masked : {"1*********6", "1••••••••46", "***********", "12*4•6", "", "ab1"}) {
    const auto chars = people::collect_chars(masked);
    EXPECT_EQ(identity_digit_pattern(masked).digits, people::collect_digit_positions(chars)) << masked;
    EXPECT_EQ(identity_digit_pattern(masked).total, chars.size()) << masked;
    EXPECT_EQ(char_count(masked), chars.size()) << masked;
  }
}

mebbis::ZuvPerson zp(std::string uuid, std::string masked_name, std::optional<std::string> masked_tc = {},
                     std::optional<std::string> plain_name = {}, std::optional<std::string> plain_tc = {}) {
  return {std::move(uuid), std::move(masked_name), std::move(masked_tc), std::move(plain_name), std::move(plain_tc), 1};
}

TEST(PersonNameMatches, PlainNameFirstThenMaskedName) {
  EXPECT_TRUE(person_name_matches(zp("a", "X***", {}, "ayşe ışık"), "AYŞE  ıŞıK"));
  EXPECT_TRUE(person_name_matches(zp("a", "AY** IŞ**", {}, "başka"), "Ayşe Işık"));  // masked name fits
  EXPECT_FALSE(person_name_matches(zp("a", "MEH*** ", {}, "başka"), "Ayşe Işık"));
  // Capital I folds to İ: a plain name in capitals without the dotted İ is another name.
  EXPECT_FALSE(person_name_matches(zp("a", "X***", {}, "ayşe ışık"), "AYŞE IŞIK"));
}

TEST(FindLinkedOrNamed, StepsInOrderWithConfidence) {
  const std::vector<mebbis::ZuvPerson> people = {
      zp("u1", "AL* YIL***", "1*********6"),
      zp("u2", "VE** KAY*", "2*********8", {}, "20000000008"),
      zp("u3", "AY** DEM**", "3*********0"),
      zp("u4", "AY** DEM**", "3*********0"),  // same masks as u3
      zp("u5", "MEH*** ÖZ", {}, "Mehmet Öz"),
  };
  const std::span<const mebbis::ZuvPerson> all(people);
  PersonLinks links{{"linked", "u3"}, {"stale", "gone"}, {"blocked", std::nullopt}};
  using R = std::optional<LinkedPerson>;

  // A link to a candidate decides, surely.
  EXPECT_EQ(find_linked_or_named_person("linked", "kimse", "", all, links), (R{{"u3", false}}));
  // A key that holds no person answers none, even when the identity number would match.
  EXPECT_EQ(find_linked_or_named_person("blocked", "Veli Kaya", "20000000008", all, links), R{});
  // A link to nobody among the candidates falls back to the identity number.
  EXPECT_EQ(find_linked_or_named_person("stale", "Veli Kaya", "200 000 000 08", all, links), (R{{"u2", false}}));
  // Plain identity number with a disagreeing name: still found, marked.
  EXPECT_EQ(find_linked_or_named_person("k", "Zeynep Ak", "20000000008", all, links), (R{{"u2", true}}));
  // A single masked identity number that fits; its name agrees.
  EXPECT_EQ(find_linked_or_named_person("k", "Ali Yılmaz", "10000000146", all, links), (R{{"u1", false}}));
  EXPECT_EQ(find_linked_or_named_person("k", "Can Er", "10000000146", all, links), (R{{"u1", true}}));
  // Two masked numbers fit: the identity decides nothing, and the two masked names are alike too.
  EXPECT_EQ(find_linked_or_named_person("k", "Ayşe Demir", "30000000000", all, links), R{});
  // Plain name, found without an identity number, is never sure.
  EXPECT_EQ(find_linked_or_named_person("k", "MEHMET ÖZ", "", all, links), (R{{"u5", true}}));
  // A single masked name.
  EXPECT_EQ(find_linked_or_named_person("k", "Veli Kaya", "", all, links), (R{{"u2", true}}));
  // Nothing fits.
  EXPECT_EQ(find_linked_or_named_person("k", "Kimse Yok", "", all, links), R{});
  EXPECT_EQ(find_linked_or_named_person("k", "Ali Yılmaz", "", std::span<const mebbis::ZuvPerson>{}, links), R{});
}

TEST(RefFilters, ByPreparedNameAndByIdentityPattern) {
  struct Candidate {
    std::string uuid;
    MaskedNameParts parts;
    std::optional<std::string> identity;
  };
  const std::vector<Candidate> candidates = {
      {"a", masked_name_parts("AL* YIL***"), "10000000146"},
      {"b", masked_name_parts("VE** KAY*"), std::nullopt},
      {"c", masked_name_parts("AL* YIL***"), "1000 0000 156"},
  };
  auto by_name = filter_refs_by_name_match(std::span<const Candidate>(candidates), "ali yılmaz",
                                           [](const Candidate& c) -> const MaskedNameParts& { return c.parts; });
  ASSERT_EQ(by_name.size(), 2u);
  EXPECT_EQ(by_name[0]->uuid, "a");
  EXPECT_EQ(by_name[1]->uuid, "c");
  auto by_tc = filter_refs_by_identity_pattern(std::span<const Candidate>(candidates), identity_digit_pattern("1********46"),
                                               [](const Candidate& c) -> const std::optional<std::string>& { return c.identity; });
  ASSERT_EQ(by_tc.size(), 1u);
  EXPECT_EQ(by_tc[0], &candidates[0]);
}

TEST(ScrapedRows, IndexStepsKeepPositionsInOrder) {
  const std::vector<ScrapedRow> rows = {
      make_scraped_row("Ali Yılmaz", "10000000146"),
      make_scraped_row("ali  yılmaz", std::nullopt),
      make_scraped_row("Veli Kaya", "1000-0000-146"),
      make_scraped_row("ali yılmazz", "20000000008"),
  };
  const std::span<const ScrapedRow> all(rows);
  using I = std::vector<std::size_t>;
  EXPECT_EQ(collect_indexes_by_identity_digits(all, "10000000146"), (I{0, 2}));
  EXPECT_EQ(collect_indexes_by_identity_pattern(all, identity_digit_pattern("1*********6")), (I{0, 2}));
  EXPECT_EQ(collect_indexes_by_fuzzy_name(all, masked_name_parts("AL* YIL***")), (I{0, 1, 3}));
  EXPECT_EQ(collect_indexes_by_folded_name(all, turkish_fold_upper("ali yılmaz")), (I{0, 1}));
  const std::size_t some[] = {3, 1};
  EXPECT_EQ(collect_fuzzy_name_matches(masked_name_parts("AL* YIL***"), all, std::span<const std::size_t>(some),
                                       [](const ScrapedRow& r) -> const FoldedName& { return r.folded; }),
            (I{3, 1}));
  EXPECT_TRUE(collect_indexes_by_identity_digits(std::span<const ScrapedRow>{}, "1").empty());
}

TEST(ScrapedRows, CellsAtColumnsAndDistinctRows) {
  const std::vector<std::string> cells = {" Ad Soyad ", "", "\u00a0 ", "TC\t"};
  const std::size_t positions[] = {3, 9, 1, 0, 2};
  EXPECT_EQ(collect_cells_at_columns(cells, positions), (std::vector<std::string>{"TC", "Ad Soyad"}));

  const std::vector<ScrapedRow> rows = {
      make_scraped_row("Ali Yılmaz", "10000000146", {"5-A"}),
      make_scraped_row("ALİ  yılmaz", "1000 0000 146", {"5-B"}),  // same key: folded name and digits
      make_scraped_row("Ali Yılmaz", std::nullopt, {"6-A"}),      // no identity number: another key
      make_scraped_row("Ali Yılmaz", "20000000008", {"6-B"}),
      make_scraped_row("ali yilmaz", std::nullopt, {"7-A"}),      // i folds to İ: not ALİ YILMAZ
  };
  MebbisRowKeys seen;
  auto kept = collect_distinct_mebbis_rows(rows, seen);
  ASSERT_EQ(kept.size(), 4u);
  EXPECT_EQ(kept[0].columns, std::vector<std::string>{"5-A"});
  EXPECT_EQ(kept[1].columns, std::vector<std::string>{"6-A"});
  EXPECT_EQ(kept[2].columns, std::vector<std::string>{"6-B"});
  EXPECT_EQ(kept[3].columns, std::vector<std::string>{"7-A"});
  EXPECT_EQ(seen.size(), 4u);
  EXPECT_TRUE(collect_distinct_mebbis_rows(rows, seen).empty());  // the set remembers
}

}  // namespace
}  // namespace quorel::matching
