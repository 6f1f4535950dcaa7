// Names, identity numbers, the local person's input check and the service-choice normalisers.
#include "people/names.hpp"
#include "people/service_pick.hpp"
#include "wire/json.hpp"

#include <gtest/gtest.h>

namespace quorel::people {
namespace {

TEST(PersonNames, NormalisingKeepsCaseAndJoinsWordsWithOneBlank) {
  EXPECT_EQ(normalize_person_name("  ayşe \t\u00a0 YILMAZ\n"), "ayşe YILMAZ");
  EXPECT_EQ(normalize_person_name("\t\r\n\u00a0\u3000\u2028"), "");
  EXPECT_EQ(normalize_person_name("Ali\u200aVeli"), "Ali Veli") << "U+200A is white space";
  EXPECT_EQ(normalize_person_name("Ali\u200bVeli"), "Ali\u200bVeli") << "U+200B is not";
}

TEST(PersonNames, WordsAreMaskedByCharactersNotBytes) {
  struct Case {
    const char* word;
    const char* masked;
  } cases[] = {{"", ""}, {"a", "*"}, {"ab", "a*"}, {"abc", "a*c"}, {"abcdef", "a****f"},
               {"Şeküğ", "Ş***ğ"}, {"Öç", "Ö*"}};
  for (const auto& c : cases) EXPECT_EQ(mask_name_word(c.word), c.masked) << c.word;
  EXPECT_EQ(mask_person_name("  Ayşe   Yılmaz "), "A**e Y****z");
  EXPECT_EQ(mask_person_name(" \t "), "");
}

TEST(PersonNames, IdentityNumbers) {
  struct Case {
    const char* text;
    std::optional<std::string> digits;  // nullopt with ok=false: refused
    bool ok;
  } cases[] = {
      {"12345678901", "12345678901", true},
      {" 123 456-789.01/ ", "12345678901", true},
      {"123\u00a045678901", "12345678901", true},
      {"", std::nullopt, true},
      {" \t", std::nullopt, true},
      {"1234567890", std::nullopt, false},
      {"123456789012", std::nullopt, false},
      {"1234567890a", std::nullopt, false},
      {"12345,678901", std::nullopt, false},
      {"1234567890\u0661", std::nullopt, false},  // an Arabic-Indic digit
  };
  for (const auto& c : cases) {
    auto r = normalize_identity_number(c.text);
    if (c.ok) {
      ASSERT_TRUE(r) << c.text;
      EXPECT_EQ(*r, c.digits) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().kind(), PeopleErrorKind::identity_invalid) << c.text;
    }
  }
  EXPECT_EQ(mask_identity_number("12345678901"), "1*********1");
  EXPECT_EQ(mask_identity_number("1234567890"), "");
  EXPECT_EQ(mask_identity_number("123456789012"), "");
}

TEST(PersonNames, LocalInputIsCheckedNameThenWeekdaysThenIdentity) {
  auto kind = [](auto r) { return r ? std::string("ok") : std::string(r.error().code()); };
  EXPECT_EQ(kind(validate_local_person_input(" \t", std::string("x"), true, 500, std::nullopt)), "name_empty");
  EXPECT_EQ(kind(validate_local_person_input("A", std::string("x"), true, 128, std::nullopt)), "visible_weekdays_invalid");
  EXPECT_EQ(kind(validate_local_person_input("A", std::string("x"), true, -1, std::nullopt)), "visible_weekdays_invalid");
  EXPECT_EQ(kind(validate_local_person_input("A", std::string("x"), true, 0, std::nullopt)), "identity_invalid");

  auto ok = validate_local_person_input(" Ayşe  Kaya ", std::string("123 456 789 01"), false, 0, std::string("  "));
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (ValidatedLocalPerson{"Ayşe Kaya", "A**e K**a", "12345678901", "1*********1", std::nullopt, 0, false}));
  auto no_id = validate_local_person_input("Can", std::string(" "), true, 127, std::string(" 0555 "));
  ASSERT_TRUE(no_id);
  EXPECT_FALSE(no_id->identity_number_plain);
  EXPECT_FALSE(no_id->identity_number);
  EXPECT_EQ(no_id->phone, "0555");
}

StudentServicePick pick(std::optional<std::int64_t> service, std::optional<std::string> note, ReturnServiceMode mode,
                        std::optional<std::int64_t> ret = std::nullopt, std::optional<std::string> ret_note = std::nullopt) {
  return StudentServicePick{service, std::move(note), mode, ret, std::move(ret_note)};
}

TEST(ServicePicks, NormalisedAsTheyAreToBeStored) {
  using M = ReturnServiceMode;
  const std::string long_note(300, 'x');
  struct Case {
    const char* name;
    StudentServicePick in;
    std::expected<StudentServicePick, std::string> out;
  } cases[] = {
      {"no service drops everything", pick(std::nullopt, long_note, M::other, std::nullopt, long_note),
       pick(std::nullopt, std::nullopt, M::same)},
      {"notes trimmed, blank is none", pick(5, "  ön kapı ", M::same, 9, " \t "), pick(5, "ön kapı", M::same)},
      {"none drops the return", pick(5, std::nullopt, M::none, 7, long_note), pick(5, std::nullopt, M::none)},
      {"other without a return service", pick(5, std::nullopt, M::other, std::nullopt, long_note),
       std::unexpected(std::string("service_not_found"))},
      {"other with the pickup service is same", pick(5, std::nullopt, M::other, 5, " geri "),
       pick(5, std::nullopt, M::same, std::nullopt, "geri")},
      {"other", pick(5, "a", M::other, 6, "b"), pick(5, "a", M::other, 6, "b")},
      {"a long pickup note", pick(5, long_note, M::none), std::unexpected(std::string("invalid_note"))},
      {"a long return note", pick(5, std::nullopt, M::same, std::nullopt, long_note),
       std::unexpected(std::string("invalid_note"))},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_service_pick(c.in), c.out) << c.name;
}

TEST(ServicePicks, NotesCountCharactersAfterTrimming) {
  std::string two_hundred;
  for (int i = 0; i < 200; ++i) two_hundred += "ş";
  EXPECT_EQ(normalize_note("  " + two_hundred + "\n").value(), std::optional<std::string>(two_hundred));
  EXPECT_EQ(normalize_note(two_hundred + "ğ"), std::unexpected(std::string("invalid_note")));
  EXPECT_EQ(normalize_note(std::nullopt).value(), std::optional<std::string>{});
}

TEST(ServicePicks, TheGenericValueHasItsKeysSortedAndNulls) {
  auto v = student_service_pick_to_value(pick(5, " x ", ReturnServiceMode::other));
  EXPECT_EQ(v.dump(), R"({"note":" x ","return_note":null,"return_service_id":null,"return_service_mode":"other","service_id":5})");
}

}  // namespace
}  // namespace quorel::people
