#include "plans/input_rules.hpp"

#include <gtest/gtest.h>

namespace quorel::plans {
namespace {

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(InputRules, BreaksAndPaletteKeys) {
  for (std::int64_t ok : {10, 240}) EXPECT_TRUE(validate_break_minutes(ok)) << ok;
  for (std::int64_t bad : {9, 241, -1}) EXPECT_EQ(validate_break_minutes(bad).error(), "invalid_break") << bad;
  EXPECT_TRUE(validate_lesson_kind_color(std::nullopt));
  EXPECT_TRUE(validate_lesson_kind_color("sky"));
  for (const char* bad : {"Sky", " sky", "sky ", ""}) {
    EXPECT_EQ(validate_lesson_kind_color(std::string(bad)).error(), "invalid_color") << bad;
  }
}

TEST(InputRules, CardColoursAreTrimmedAndLowered) {
  EXPECT_EQ(normalize_hex_color(std::string(" #A1b2C3\t")).value(), std::optional<std::string>("#a1b2c3"));
  EXPECT_EQ(normalize_hex_color(std::nullopt).value(), std::nullopt);
  for (const char* bad : {"#abc", "a1b2c3d", "#a1b2g3", "  ", "#a1b2c3d"}) {
    EXPECT_EQ(normalize_hex_color(std::string(bad)).error(), "invalid_color") << bad;
  }
  auto all = validate_lesson_kind_input(std::string("#FFFFFF"), std::nullopt, std::string("#000000"));
  EXPECT_EQ(all.value(), (CardColors{"#ffffff", std::nullopt, "#000000"}));
  EXPECT_EQ(validate_lesson_kind_input(std::nullopt, std::string("#12"), std::string("x")).error(), "invalid_color");
}

TEST(InputRules, NamesCountCharactersAfterTrimming) {
  EXPECT_EQ(normalize_name("  Evde Eğitim \u00a0").value(), "Evde Eğitim");
  EXPECT_TRUE(normalize_name(repeat("ğ", 60)));
  EXPECT_EQ(normalize_name(repeat("ğ", 61)).error(), "invalid_name");
  EXPECT_EQ(normalize_name(" \t ").error(), "invalid_name");
}

}  // namespace
}  // namespace quorel::plans
