// The small parsers and error conversions other areas share.
#include "client_runtime/runtime.hpp"
#include "commands/plan_check.hpp"
#include "db/secrets.hpp"
#include "util/calendar.hpp"
#include "util/parsers.hpp"
#include "zuv/verify.hpp"

#include <gtest/gtest.h>

#include <set>
#include <tuple>

namespace quorel::test {
namespace {

using namespace std::chrono;

// The one clock-time reader in each of its forms: what each accepts (as minutes of the day) and
// what it refuses.
TEST(Parsers, ClockTimes) {
  using util::ClockForm;
  struct Case {
    std::string text;
    std::optional<int> typed, two_digit_minutes, lenient;
  };
  const std::vector<Case> cases = {
      {"23:59", 1439, 1439, 1439},
      {"07:05", 425, 425, 425},
      {"7:05", 425, 425, 425},
      {"7:5", 425, std::nullopt, 425},
      {"0:0", 0, std::nullopt, 0},
      {"+7:+05", std::nullopt, std::nullopt, 425},
      {"007:05", std::nullopt, std::nullopt, 425},
      {"24:00", std::nullopt, std::nullopt, std::nullopt},
      {"12:60", std::nullopt, std::nullopt, std::nullopt},
      {"256:00", std::nullopt, std::nullopt, std::nullopt},
      {"-1:00", std::nullopt, std::nullopt, std::nullopt},
      {"8", std::nullopt, std::nullopt, std::nullopt},
      {"08:", std::nullopt, std::nullopt, std::nullopt},
      {":30", std::nullopt, std::nullopt, std::nullopt},
      {"08:00:00", std::nullopt, std::nullopt, std::nullopt},
      {" 08:00", std::nullopt, std::nullopt, std::nullopt},
      {"08:00 ", std::nullopt, std::nullopt, std::nullopt},
      {"+:30", std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt},
      {"1e1:00", std::nullopt, std::nullopt, std::nullopt},
  };
  auto read = [](const std::string& text, ClockForm form) -> std::optional<int> {
    auto r = util::parse_clock_time(text, form);
    return r ? std::optional<int>(static_cast<int>(r->count())) : std::nullopt;
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read(c.text, ClockForm::typed), c.typed) << c.text;
    EXPECT_EQ(read(c.text, ClockForm::two_digit_minutes), c.two_digit_minutes) << c.text;
    EXPECT_EQ(read(c.text, ClockForm::lenient), c.lenient) << c.text;
  }
  // The typed form refuses with the strict readers' reasons.
  EXPECT_EQ(util::parse_clock_time("8").error(), util::kReasonTooShort);
  EXPECT_EQ(util::parse_clock_time("08:00:00").error(), util::kReasonTooLong);
  EXPECT_EQ(util::parse_clock_time("24:00").error(), util::kReasonOutOfRange);
  EXPECT_EQ(util::parse_clock_time(":30").error(), util::kReasonInvalid);
  EXPECT_EQ(util::hhmm(std::chrono::minutes(425)), "07:05");
}

TEST(Parsers, DateRanges) {
  auto r = commands::parse_check_range("2026-03-01", "2026-02-28");
  ASSERT_TRUE(r) << "an end before the start is not judged here";
  EXPECT_EQ(r->first, year_month_day(year(2026), month(3), day(1)));
  EXPECT_EQ(r->second, year_month_day(year(2026), month(2), day(28)));
  EXPECT_TRUE(commands::parse_check_range("2024-02-29", "2024-2-9"));
  for (auto [a, b] : std::vector<std::pair<std::string, std::string>>{{"2026-02-30", "2026-03-01"},
                                                                       {"2026-13-01", "2026-03-01"},
                                                                       {"2026-03-01", "2026-03-01T10:00"},
                                                                       {"", "2026-03-01"},
                                                                       {"2026-03-01", "2026/03/01"},
                                                                       {"2025-02-29", "2026-03-01"},
                                                                       {"925-03-01", "2026-03-01"}}) {
    auto bad = commands::parse_check_range(a, b);
    ASSERT_FALSE(bad) << a << " " << b;
    EXPECT_EQ(bad.error(), "range_invalid");
  }
}

std::size_t characters(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

TEST(Parsers, LabelOf128Characters) {
  EXPECT_EQ(util::join_truncated_128("Kurum", "sunucu"), "Kurum - sunucu");
  EXPECT_EQ(util::join_truncated_128(std::string(130, 'a'), "x"), std::string(128, 'a'));
  EXPECT_EQ(util::join_truncated_128(std::string(125, 'a'), "xyz"), std::string(125, 'a') + " - ");
  auto long_second = util::join_truncated_128(std::string(10, 'a'), std::string(200, 'b'));
  EXPECT_EQ(long_second, std::string(10, 'a') + " - " + std::string(115, 'b'));
  std::string turkish;
  for (int i = 0; i < 70; ++i) turkish += "şİ";
  auto cut = util::join_truncated_128(turkish, "ğ");
  EXPECT_EQ(characters(cut), 128u);
  EXPECT_EQ(cut, turkish.substr(0, 128 * 2)) << "two bytes a letter, none cut in half";
}

TEST(Parsers, ErrorConversions) {
  EXPECT_EQ(util::person_not_found_or(std::optional<int>(4)).value(), 4);
  EXPECT_EQ(util::person_not_found_or(std::optional<int>()).error(), "person_not_found");
  EXPECT_EQ(util::merge_candidate_stale_or(std::optional<std::string>()).error(), "merge_candidate_stale");
  EXPECT_EQ(util::json_list_or_empty(std::expected<std::string, int>("[1]")), "[1]");
  EXPECT_EQ(util::json_list_or_empty(std::expected<std::string, int>(std::unexpected(3))), "[]");
  struct ReadFailure {
    std::string text() const { return "expected value at line 1 column 1"; }
  };
  EXPECT_EQ(util::json_error_text(std::expected<int, ReadFailure>(std::unexpected(ReadFailure{}))).error(),
            "expected value at line 1 column 1");
  EXPECT_EQ(util::json_error_text(std::expected<int, std::runtime_error>(std::unexpected(std::runtime_error("bad")))).error(),
            "bad");
  EXPECT_EQ(util::cipher_error_text(true, "x"), "encryption error: x");
  EXPECT_EQ(util::cipher_error_text(false, "y"), "decryption error: y");
  EXPECT_EQ((db::SecretError{db::SecretError::Kind::decryption, "y"}.to_string()), util::cipher_error_text(false, "y"));
  EXPECT_EQ(zuv::zuv_verify_error_text({zuv::VerifyError::Kind::api, "timeout"}), "api: timeout");
  EXPECT_EQ(zuv::zuv_verify_error_text({zuv::VerifyError::Kind::db, "locked"}), "db: locked");
  EXPECT_EQ(zuv::zuv_verify_error_text({zuv::VerifyError::Kind::identity, "no uuid"}), "identity: no uuid");
}

struct PreviewRow {
  std::string id, save_ref, tarih;
  std::optional<std::string> proposed;
};
struct Item {
  std::string id, save_ref, tarih, proposed;
};

TEST(Parsers, LessonHourRowsBecomeWriteItems) {
  using Confirmed = std::function<bool(const std::string&, const std::string&, const std::string&)>;
  std::set<std::tuple<std::string, std::string, std::string>> set{{"2026-01-05", "r1", "09:00-10:00"}};
  Confirmed in_set = [&](const std::string& t, const std::string& id, const std::string& p) {
    return set.contains({t, id, p});
  };
  PreviewRow row{"r1", "ref", "2026-01-05", "09:00-10:00"};
  auto item = util::saat_row_apply_item<Item>(row, &in_set);
  ASSERT_TRUE(item);
  EXPECT_EQ(std::tie(item->id, item->save_ref, item->tarih, item->proposed),
            std::tie(row.id, row.save_ref, row.tarih, *row.proposed));
  PreviewRow other = row;
  other.proposed = "09:05-10:00";
  EXPECT_FALSE(util::saat_row_apply_item<Item>(other, &in_set));
  EXPECT_TRUE(util::saat_row_apply_item<Item>(other, static_cast<const Confirmed*>(nullptr))) << "no set: every row";
  other.proposed.reset();
  EXPECT_FALSE(util::saat_row_apply_item<Item>(other, static_cast<const Confirmed*>(nullptr)));
}

}  // namespace
}  // namespace quorel::test

namespace quorel::test {
namespace {

// The check of forwarded answers agrees with a full JSON parser, on cases chosen by hand and on
// every truncation and many single-byte changes of a realistic answer.
TEST(JsonCheck, AgreesWithAFullParser) {
  for (std::string text : {"null", " true ", "false", "0", "-0", "-1.5e+10", "1E5", "\"\"", "[]", "{}", " [ 1 , [ ] ] ",
                           R"({"a":{"b":[1,{"c":null}]}})", R"("\u00e7\ud83d\ude00\n\"")", "\"ş İ\"",
                           "", " ", "01", "1.", ".5", "-", "+1", "1e", "[1,]", "{\"a\":1,}", "{\"a\"}", "{1:2}", "[1 2]",
                           "{} {}", "nul", "truex", "\"\\x\"", "\"\\ud800\"", "\"\\udc00\\ud800\"", "\"a\tb\"",
                           "\"\xff\"", "\"\xc3\"", "\"\xed\xa0\x80\"", "\"\xf4\x90\x80\x80\"", "\"\xe0\x80\xaf\"",
                           "[[[[[[[[[[]]]]]]]]]]", "[[[[[[[[[[]]]]]]]]]", "<html>", "[{]}", "{\"a\":[}]", "]", "{}]",
                           "[1:2]", "1,2", "{true:1}", "{\"a\" \"b\"}", "{\"a\":}", "[,1]", "{,}", "{\"a\":1 \"b\":2}",
                           "[\"{[:,]}\"]", "{\"a\"::1}", "[\"a\":1]", "{\"a\",1}", "nulll", "-01", "0x1", "[01]", "[0,-0.0e-0]",
                           "\"\f\"", "[\x0c]", "[\x1a]", "[1\x1a]", "[\x7f]"}) {
    EXPECT_EQ(client_runtime::is_one_json_value(text), nlohmann::json::accept(text)) << text;
  }
  const std::string sample =
      R"({"rows":[{"id":1,"name":"Ayşe Yılmaz","t":"2026-01-05T08:01:02+03:00","x":null,"ok":true,"n":-3.25e-2}],)"
      R"("esc":"\"\\\/\b\f\n\r\t\u00fc\ud83d\ude00","empty":{},"list":[[],[0]]})";
  ASSERT_TRUE(client_runtime::is_one_json_value(sample));
  for (std::size_t n = 0; n < sample.size(); ++n) {
    auto cut = sample.substr(0, n);
    ASSERT_EQ(client_runtime::is_one_json_value(cut), nlohmann::json::accept(cut)) << cut;
  }
  const std::string bytes = "{}[],:\"\\0123456789.eE+-tfnu \t\xc3\xff";
  std::uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  // In steps, as the body arrives: the prefixes seen on the way never change the outcome.
  auto in_steps = [&](const std::string& text) {
    client_runtime::JsonCheck check;
    std::size_t at = 0;
    while (at < text.size()) {
      at = std::min(text.size(), at + 1 + next() % 9);
      if (check.advance(std::string_view(text).substr(0, at), false) == client_runtime::JsonCheck::Result::invalid) break;
    }
    return check.advance(text, true) == client_runtime::JsonCheck::Result::valid;
  };
  for (int i = 0; i < 5000; ++i) {
    std::string changed = sample;
    changed[next() % changed.size()] = bytes[next() % bytes.size()];
    const bool want = nlohmann::json::accept(changed);
    ASSERT_EQ(client_runtime::is_one_json_value(changed), want) << changed;
    ASSERT_EQ(in_steps(changed), want) << changed;
  }
  for (std::string text : {"12", "-", "tru", "\"\\ud83d\\ude00\"", "\"\xc5\x9f\"", "[1,{\"a\":[true,null]}]", "[1,{\"a\":[true,nul]}]"}) {
    EXPECT_EQ(in_steps(text), nlohmann::json::accept(text)) << text;
  }
}


// The check reads blocks of 64 bytes: strings, escapes, characters and numbers that straddle a
// block's edge, at every offset, agree with the full parser too, whole and in pieces.
TEST(JsonCheck, BlockEdgesAtEveryOffset) {
  const std::string row =
      R"({"id":12345,"full_name":"Ayşe Yılmaz \"x\" \\","esc":"\ud83d\ude00\u00e7\/","n":-0.5e+3,"t":true,"f":false,"z":null,"e":[],"o":{}})";
  std::string sample = "[";
  for (int i = 0; i < 6; ++i) sample += (i ? "," : "") + row;
  sample += "]";
  ASSERT_TRUE(nlohmann::json::accept(sample));
  // No 'e': the full parser refuses an exponent beyond a double's range, which is still JSON.
  const std::string bytes = "{}[],:\"\\0123456789.+-tfnu \t\n\xc3\xa7\xff\x01";
  std::uint32_t seed = 777;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  auto in_pieces = [&](const std::string& text) {
    client_runtime::JsonCheck check;
    std::size_t at = 0;
    while (at < text.size()) {
      at = std::min(text.size(), at + 1 + next() % 200);
      if (check.advance(std::string_view(text).substr(0, at), false) == client_runtime::JsonCheck::Result::invalid) break;
    }
    return check.advance(text, true) == client_runtime::JsonCheck::Result::valid;
  };
  for (std::size_t shift = 0; shift < 64; ++shift) {
    const std::string shifted = std::string(shift, ' ') + sample;
    ASSERT_TRUE(client_runtime::is_one_json_value(shifted)) << shift;
    ASSERT_TRUE(in_pieces(shifted)) << shift;
    for (int i = 0; i < 150; ++i) {
      std::string changed = shifted;
      const int edits = 1 + static_cast<int>(next() % 3);
      for (int k = 0; k < edits; ++k) changed[next() % changed.size()] = bytes[next() % bytes.size()];
      if (next() % 4 == 0) changed.resize(next() % changed.size());
      const bool want = nlohmann::json::accept(changed);
      ASSERT_EQ(client_runtime::is_one_json_value(changed), want) << changed;
      ASSERT_EQ(in_pieces(changed), want) << changed;
    }
  }
  // Characters of two, three and four bytes, broken ones among them, at every place of a block and
  // across its end: whole and in pieces, as the full parser judges them.
  const char* const pieces[] = {"a", "\xc3\xa7", "\xc5\x9f", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xdf\xbf",
                                "\xc2\x80", "\xc3", "\xa7", "\xc0\x80", "\xff", "\xed\xa0\x80", "\xe2\x82"};
  for (int i = 0; i < 3000; ++i) {
    std::string text(next() % 70, ' ');
    text += "[\"";
    const int count = static_cast<int>(next() % 80);
    // Mostly well-formed characters; one in four texts draws from the broken ones too.
    const std::uint32_t kinds = next() % 4 == 0 ? std::size(pieces) : 7;
    for (int k = 0; k < count; ++k) text += pieces[next() % kinds];
    text += "\"]";
    const bool want = nlohmann::json::accept(text);
    ASSERT_EQ(client_runtime::is_one_json_value(text), want) << text;
    ASSERT_EQ(in_pieces(text), want) << text;
  }
  // Containers nested past 64 levels, whole and with one bracket of the wrong kind or missing at
  // each depth.
  for (std::size_t depth : {63u, 64u, 65u, 130u}) {
    std::string nested;
    for (std::size_t d = 0; d < depth; ++d) nested += d % 3 == 2 ? "{\"k\":" : "[";
    nested += "0";
    for (std::size_t d = depth; d-- > 0;) nested += d % 3 == 2 ? "}" : "]";
    ASSERT_TRUE(client_runtime::is_one_json_value(nested)) << depth;
    ASSERT_TRUE(in_pieces(nested)) << depth;
    for (std::size_t at = nested.find('0') + 1; at < nested.size(); at += 7) {
      std::string wrong = nested;
      wrong[at] = wrong[at] == '}' ? ']' : '}';
      ASSERT_FALSE(client_runtime::is_one_json_value(wrong)) << wrong;
      ASSERT_FALSE(in_pieces(wrong)) << wrong;
      ASSERT_FALSE(client_runtime::is_one_json_value(nested.substr(0, at) + nested.substr(at + 1))) << at;
    }
  }
  // A long run of backslashes and a long number, each across several blocks.
  for (std::size_t n : {63u, 64u, 65u, 127u, 128u, 129u}) {
    const std::string slashes = "\"" + std::string(2 * n, '\\') + "\"";
    EXPECT_TRUE(client_runtime::is_one_json_value(slashes)) << n;
    EXPECT_FALSE(client_runtime::is_one_json_value("\"" + std::string(2 * n + 1, '\\') + "\"")) << n;
    EXPECT_TRUE(client_runtime::is_one_json_value("[" + std::string(n, '7') + "]")) << n;
    EXPECT_FALSE(client_runtime::is_one_json_value("[" + std::string(n, '7') + "x]")) << n;
  }
}
}  // namespace
}  // namespace quorel::test
