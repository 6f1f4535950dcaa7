#include "fixtures.hpp"

#include "support/command_args.hpp"
#include "wire/json.hpp"

#include <gtest/gtest.h>

using namespace quorel::wire;
using quorel::test::CommandArgs;
using quorel::db::ReturnServiceMode;
using namespace wiretest;

namespace {

// The plain-text answer of the web channel for a body.
template <class T>
std::string web(std::string_view body) {
  auto r = read_body<T>(body);
  if (r) return "ok";
  auto refusal = web_refusal(r.error());
  return std::to_string(refusal.status) + " " + refusal.body;
}

// The text of a reply or file that failed.
template <class T>
std::string reply(std::string_view text) {
  auto r = read_text<T>(text);
  return r ? "ok" : r.error().text();
}

// The error of a desktop command's argument.
template <class T>
std::string desktop(const nlohmann::json& args, std::string_view key = "input") {
  CommandArgs a("demo_command", args);
  auto r = a.required<T>(key);
  return r ? "ok" : r.error();
}

const std::string k422 = "422 Failed to deserialize the JSON body into the target type: ";
const std::string k400 = "400 Failed to parse the request body as JSON: ";

}  // namespace

TEST(WireReader, WrongTypeCarriesPathAndPosition) {
  EXPECT_EQ(web<Mixed>(R"({"uuid":5})"), k422 + "uuid: invalid type: integer `5`, expected a string at line 1 column 9");
  EXPECT_EQ(web<Mixed>("{\n  \"uuid\": \"u\",\n  \"tags\": [\"a\", 7]\n}"),
            k422 + "tags[1]: invalid type: integer `7`, expected a string at line 3 column 17");
  EXPECT_EQ(web<Mixed>(R"({"uuid":null})"), k422 + "uuid: invalid type: null, expected a string at line 1 column 12");
  EXPECT_EQ(web<Mixed>(R"({"uuid":"u","flag":1})"), k422 + "flag: invalid type: integer `1`, expected a boolean at line 1 column 20");
  EXPECT_EQ(web<Mixed>(R"({"uuid":"u","tags":{}})"), k422 + "tags: invalid type: map, expected a sequence at line 1 column 20");
  EXPECT_EQ(web<Mixed>(R"({"uuid":"u","flag":null})"), k422 + "flag: invalid type: null, expected a boolean at line 1 column 23");
  EXPECT_EQ(web<DateBody>(R"("2025-03-01")"), k422 + "invalid type: string \"2025-03-01\", expected struct DateBody at line 1 column 12");
  EXPECT_EQ(web<Body>(R"({"args":{"server_url":"s","username":"u","password":true}})"),
            k422 + "args.password: invalid type: boolean `true`, expected a string at line 1 column 56");
}

TEST(WireReader, MissingAndDuplicateFieldsBelongToTheRecord) {
  EXPECT_EQ(web<DateBody>("{}"), k422 + "missing field `date` at line 1 column 2");
  EXPECT_EQ(web<Body>(R"({"server_url":"s","username":"u","password":"p"})"), k422 + "missing field `args` at line 1 column 48");
  EXPECT_EQ(web<Body>(R"({"args":{"server_url":"s","username":"u","password":"p","tenant_picker_choice":{"kurum_adi":"A"}}})"),
            k422 + "args.tenant_picker_choice: missing field `mernis_kodu` at line 1 column 96");
  // the first missing key in declaration order
  EXPECT_EQ(web<Body>(R"({"args":{}})"), k422 + "args: missing field `server_url` at line 1 column 10");
  EXPECT_EQ(web<DateBody>(R"({"date":"a","date":"b"})"), k422 + "duplicate field `date` at line 1 column 18");
  // a wrong value is reported before a missing key, whatever their order
  EXPECT_EQ(web<Mixed>(R"({"flag":"x"})"), k422 + "flag: invalid type: string \"x\", expected a boolean at line 1 column 11");
  // unknown keys: skipped, may repeat, must still be well-formed
  EXPECT_EQ(web<DateBody>(R"({"note":1,"date":"a","note":[{}]})"), "ok");
  EXPECT_EQ(web<DateBody>(R"({"date":"a","note":[1,}]})"), k400 + "note[1]: expected value at line 1 column 23");
  // a second spelling of the same field is the same field
  EXPECT_EQ(web<Pick>(R"({"student_zuv_uuid":"a","studentZuvUuid":"b"})"),
            k422 + "duplicate field `student_zuv_uuid` at line 1 column 40");
}

TEST(WireReader, DefaultsOptionalsAndNulls) {
  auto m = read_body<Mixed>(R"({"uuid":"u","note":null})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->uuid, "u");
  EXPECT_FALSE(m->flag);
  EXPECT_TRUE(m->tags.empty());
  EXPECT_FALSE(m->note);
  EXPECT_EQ(m->mode, ReturnServiceMode::same);
  auto d = read_body<DateBody>(R"({"date":"2025-03-01","note":"x"})");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->date, "2025-03-01");
}

TEST(WireReader, UnknownVariantsListTheTexts) {
  EXPECT_EQ(reply<Only>(R"("x")"), "unknown variant `x`, expected `only` at line 1 column 3");
  EXPECT_EQ(web<Mixed>(R"({"uuid":"u","direction":"Entry"})"),
            k422 + "direction: unknown variant `Entry`, expected `entry` or `exit` at line 1 column 31");
  EXPECT_EQ(web<Mixed>(R"({"uuid":"u","mode":"Same"})"),
            k422 + "mode: unknown variant `Same`, expected one of `same`, `none`, `other` at line 1 column 25");
  // the one-key object form
  auto m = read_body<Mixed>(R"({"uuid":"u","mode":{"other": null}})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->mode, ReturnServiceMode::other);
  EXPECT_EQ(web<Mixed>(R"({"uuid":"u","mode":{"same":1}})"),
            k422 + "mode: invalid type: integer `1`, expected unit at line 1 column 28");
  EXPECT_EQ(web<Mixed>(R"({"uuid":"u","mode":5})"), k400 + "mode: expected value at line 1 column 20");
  EXPECT_EQ(web<Mixed>(R"({"uuid":"u","mode":{}})"), k400 + "mode: expected value at line 1 column 21");
  EXPECT_EQ(desktop<ReturnServiceMode>({{"input", 5}}),
            "invalid args `input` for command `demo_command`: invalid type: integer `5`, expected string or map");
  EXPECT_EQ(desktop<ReturnServiceMode>({{"input", {{"same", nullptr}, {"none", nullptr}}}}),
            "invalid args `input` for command `demo_command`: invalid value: map, expected map with a single key");
  EXPECT_EQ(desktop<ReturnServiceMode>({{"input", {{"none", nullptr}}}}), "ok");
}

TEST(WireReader, ArrayForm) {
  auto d = read_body<DateBody>(R"(["2025-03-01"])");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->date, "2025-03-01");
  EXPECT_EQ(web<DateBody>("[]"), k422 + "invalid length 0, expected struct DateBody with 1 element at line 1 column 2");
  EXPECT_EQ(web<Inner>(R"(["A"])"), k422 + "invalid length 1, expected struct TenantPickerChoice with 2 elements at line 1 column 5");
  // too long: malformed on the web channel, a length error on the desktop channel
  EXPECT_EQ(web<DateBody>(R"(["2025-03-01","x"])"), k400 + "trailing characters at line 1 column 14");
  EXPECT_EQ(web<DateBody>(R"(["2025-03-01",])"), k400 + "trailing comma at line 1 column 15");
  EXPECT_EQ(desktop<DateBody>({{"input", {"2025-03-01", "x", 3}}}),
            "invalid args `input` for command `demo_command`: invalid length 3, expected fewer elements in array");
  // an optional value that may be left off, and one given as null; the choice as an array
  EXPECT_EQ(web<Args>(R"(["s","u","p"])"), "ok");
  EXPECT_EQ(web<Args>(R"(["s","u","p",null])"), "ok");
  auto a = read_body<Args>(R"(["s","u","p",["A","1"]])");
  ASSERT_TRUE(a);
  ASSERT_TRUE(a->tenant_picker_choice);
  EXPECT_EQ(a->tenant_picker_choice->mernis_kodu, "1");
  EXPECT_EQ(web<Args>(R"(["s","u"])"), k422 + "invalid length 2, expected struct SetupArgs with 4 elements at line 1 column 9");
  EXPECT_EQ(web<Body>(R"([["s",5]])"), k422 + "[0][1]: invalid type: integer `5`, expected a string at line 1 column 7");
  // defaulted values may be left off
  EXPECT_EQ(web<Mixed>(R"(["u",true,["t"],null])"), "ok");
  EXPECT_EQ(web<Mixed>(R"(["u",true])"), k422 + "invalid length 3, expected struct Mixed with 7 elements at line 1 column 10");
}

TEST(WireReader, IntegerRanges) {
  struct Case {
    const char* body;
    const char* detail;
  };
  const Case cases[] = {
      {R"({"i32":2147483648})", "i32: invalid value: integer `2147483648`, expected i32 at line 1 column 17"},
      {R"({"i32":-2147483649})", "i32: invalid value: integer `-2147483649`, expected i32 at line 1 column 18"},
      {R"({"u8":300})", "u8: invalid value: integer `300`, expected u8 at line 1 column 9"},
      {R"({"u16":70000})", "u16: invalid value: integer `70000`, expected u16 at line 1 column 12"},
      {R"({"u32":4294967296})", "u32: invalid value: integer `4294967296`, expected u32 at line 1 column 17"},
      {R"({"u64":-1})", "u64: invalid value: integer `-1`, expected u64 at line 1 column 9"},
      {R"({"i64":9223372036854775808})", "i64: invalid value: integer `9223372036854775808`, expected i64 at line 1 column 26"},
      {R"({"i32":7.0})", "i32: invalid type: floating point `7.0`, expected i32 at line 1 column 10"},
      {R"({"i64":1e3})", "i64: invalid type: floating point `1000.0`, expected i64 at line 1 column 10"},
      {R"({"u8":"7"})", "u8: invalid type: string \"7\", expected u8 at line 1 column 9"},
      {R"({"u64":18446744073709551616})", "u64: invalid type: floating point `18446744073709551616.0`, expected u64 at line 1 column 27"},
  };
  for (const auto& c : cases) EXPECT_EQ(web<Numbers>(c.body), k422 + c.detail) << c.body;
  auto n = read_body<Numbers>(
      R"({"u8":255,"u16":65535,"u32":4294967295,"u64":18446744073709551615,"i32":-2147483648,"i64":-9223372036854775808,"f64":5})");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->u64, 18446744073709551615ull);
  EXPECT_EQ(n->i64, INT64_MIN);
  EXPECT_EQ(n->f64, 5.0);
}

// The usual shapes (a short integer, a null, a plain string) are read in one step; their near
// misses must still get the full reading's answer and position, and strings are scanned in blocks
// whose edges a sequence or a fault may straddle.
TEST(WireReader, UsualValuesAndTheirNearMisses) {
  struct Case {
    std::string body;
    std::string answer;
  };
  const std::string a20(20, 'a'), a30(30, 'a'), a31(31, 'a'), a33(33, 'a'), a35(35, 'a'), a40(40, 'a');
  const Case numbers[] = {
      {R"({"i32":01})", k400 + "i32: invalid number at line 1 column 9"},
      {R"({"i32":-01})", k400 + "i32: invalid number at line 1 column 10"},
      {R"({"i32":-})", k400 + "i32: invalid number at line 1 column 9"},
      {R"({"i32":1.})", k400 + "i32: invalid number at line 1 column 10"},
      {R"({"i32":12)", k400 + "EOF while parsing an object at line 1 column 9"},
      {R"({"i32":7-})", k400 + "expected `,` or `}` at line 1 column 9"},
      {R"({"i32":1E2})", k422 + "i32: invalid type: floating point `100.0`, expected i32 at line 1 column 10"},
      {R"({"i32": 42,"i32":1})", k422 + "duplicate field `i32` at line 1 column 16"},
  };
  for (const auto& c : numbers) EXPECT_EQ(web<Numbers>(c.body), c.answer) << c.body;
  struct Read {
    std::string body;
    std::int32_t i32;
    std::int64_t i64;
  };
  const Read read[] = {
      {R"({"i32":-0})", 0, 0},
      {R"({"i32":999999999,"i64":-999999999999999999})", 999999999, -999999999999999999},
      {R"({"i32":-999999999,"i64":1234567890123456789})", -999999999, 1234567890123456789},
      {R"({"i32":1234567890})", 1234567890, 0},
      {R"({"i32":5 , "i64":-7})", 5, -7},
  };
  for (const auto& c : read) {
    auto n = read_body<Numbers>(c.body);
    ASSERT_TRUE(n) << c.body;
    EXPECT_EQ(n->i32, c.i32) << c.body;
    EXPECT_EQ(n->i64, c.i64) << c.body;
  }
  auto pick = read_body<Pick>(R"({"service_id":-3,"student_zuv_uuid":"b"})");
  ASSERT_TRUE(pick);
  EXPECT_EQ(pick->service_id, -3);
  pick = read_body<Pick>(R"({"student_zuv_uuid":"a","service_id":null})");
  ASSERT_TRUE(pick);
  EXPECT_FALSE(pick->service_id);
  EXPECT_EQ(web<Pick>(R"({"student_zuv_uuid":"a","service_id":nul})"), k400 + "service_id: expected ident at line 1 column 41");

  const Case texts[] = {
      {"{\"date\":\"" + a40 + "\xff\"}", k400 + "date: invalid unicode code point at line 1 column 50"},
      {"{\"date\":\"" + a35 + "\x01\"}",
       k400 + "date: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 45"},
      {"{\"date\":\"" + a33 + "\xc3\"}", k400 + "date: invalid unicode code point at line 1 column 43"},
      {"{\"date\":\"" + a30 + "\xed\xa0\x80\"}", k400 + "date: invalid unicode code point at line 1 column 40"},
      {"{\"date\":\"" + a33 + "\xc3\xb6\xc3\xb6\xc3\xb6\xc3\xb6\xc3\xb6\xc3\xb6\xc3\xb6\xc3\xb6\xc3\xb6\xc3\x28\"}",
       k400 + "date: invalid unicode code point at line 1 column 61"},
      {"{\"date\":\"" + a31 + "\"", k400 + "EOF while parsing an object at line 1 column 41"},
  };
  for (const auto& c : texts) EXPECT_EQ(web<DateBody>(c.body), c.answer) << c.body;
  for (const std::string& value : {a31 + "\xc3\xb6", a30 + "\xe2\x82\xac" + a30, a31 + "\xf0\x9f\x98\x80" + a31 + "\xc3\xa7"}) {
    auto d = read_body<DateBody>("{\"date\":\"" + value + "\"}");
    ASSERT_TRUE(d) << value;
    EXPECT_EQ(d->date, value);
  }
  auto escaped = read_body<DateBody>("{\"date\":\"" + a20 + "\\n" + a20 + "\"}");
  ASSERT_TRUE(escaped);
  EXPECT_EQ(escaped->date, a20 + "\n" + a20);

  auto m = read_body<Mixed>("{\"uuid\":\"x\",\"note\":\"" + a35 + "\"}");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->note, a35);
  EXPECT_EQ(web<Mixed>(R"({"uuid":"x","note":nul})"), k400 + "note: expected ident at line 1 column 23");
  EXPECT_EQ(web<Mixed>(R"({"uuid":"x","note":null)"), k400 + "EOF while parsing an object at line 1 column 23");
}

// Two-byte sequences are checked a whole step of the string scan at once; every other form of a
// byte beyond ASCII is walked. Each piece stands at every place across the first two steps (and
// the step's edge), and the reader must give what a byte-by-byte check gives: the text as is, or
// the refusal at the first byte that starts no well-formed sequence.
TEST(WireReader, BytesBeyondAsciiAtEveryPlaceOfTheScan) {
  // The length of the well-formed sequence starting at s[i], 0 for none.
  auto sequence = [](std::string_view s, std::size_t i) -> std::size_t {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return 0;
    const auto c1 = static_cast<unsigned char>(s[i + 1]);
    const unsigned char low = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
    if (c1 < low || c1 > high) return 0;
    for (std::size_t k = 2; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
    return n;
  };
  const std::string pieces[] = {
      "\xc3\xb6",              // ö
      "\xc4\x9f\xc4\xb1",      // ğı
      "\xc2\x80\xdf\xbf",      // the lowest and highest two-byte letters
      "\xc3",                  // a lead without its continuation
      "\xb6",                  // a continuation without its lead
      "\xc3\xb6\xb6",          // one continuation too many
      "\xc0\x80",              // an overlong form
      "\xc1\xbf",
      "\xc3\xc3\xb6",          // a lead followed by a lead
      "\xe2\x82\xac",          // a three-byte letter
      "\xc3\xb6\xe2\x82\xac\xc3\xa7",
      "\xe2\x82",              // a three-byte letter cut short
      "\xf0\x9f\x98\x80",      // a four-byte one
      "\xed\xa0\x80",          // a surrogate
      "\xf8\x88\x80\x80",
      "\xff",
  };
  const std::string header = "{\"date\":\"";
  for (const auto& piece : pieces) {
    for (std::size_t at = 0; at <= 66; ++at) {
      for (const std::string& after : {std::string(), std::string(40, 'b'), std::string("\xc3\xa7") + "\\n"}) {
        const std::string value = std::string(at, 'a') + piece + after;
        const std::string body = header + value + "\"}";
        std::size_t bad = std::string::npos;
        std::string decoded;
        for (std::size_t i = 0; i < value.size();) {
          const auto c = static_cast<unsigned char>(value[i]);
          if (c == '\\') {
            decoded += '\n';
            i += 2;
            continue;
          }
          const std::size_t n = c < 0x80 ? 1 : sequence(value, i);
          if (n == 0) {
            bad = i;
            break;
          }
          decoded.append(value, i, n);
          i += n;
        }
        const std::string expected = bad == std::string::npos
                                         ? "ok"
                                         : k400 + "date: invalid unicode code point at line 1 column " +
                                               std::to_string(header.size() + bad + 1);
        ASSERT_EQ(web<DateBody>(body), expected) << debug_quoted(value);
        if (bad == std::string::npos) {
          auto d = read_body<DateBody>(body);
          ASSERT_TRUE(d);
          ASSERT_EQ(d->date, decoded) << debug_quoted(value);
        }
      }
    }
  }
}

TEST(WireReader, NestingLimitIs127Levels) {
  auto deep = [](int arrays) {
    return R"({"value":)" + std::string(static_cast<std::size_t>(arrays), '[') +
           std::string(static_cast<std::size_t>(arrays), ']') + "}";
  };
  EXPECT_EQ(web<Deep>(deep(126)), "ok");  // with the body's own object: 127 levels
  auto refused = web<Deep>(deep(127));
  std::string path = "value";
  for (int i = 0; i < 126; ++i) path += "[0]";
  EXPECT_EQ(refused, k400 + path + ": recursion limit exceeded at line 1 column 136");
  // unknown keys count too
  EXPECT_EQ(web<DateBody>(R"({"date":"d","x":)" + std::string(127, '[') + std::string(127, ']') + "}").substr(0, 4), "400 ");
}

TEST(WireReader, OnlyWhiteSpaceMayFollowTheValue) {
  // A web body and a remote reply alike: text after the value is a syntax error at its place.
  EXPECT_EQ(web<DateBody>(R"({"date":"a"} trailing text)"), k400 + "trailing characters at line 1 column 14");
  EXPECT_EQ(web<DateBody>(R"({"date":"a"}})"), k400 + "trailing characters at line 1 column 13");
  EXPECT_EQ(web<DateBody>(R"({"date":"a"}{"date":"b"})"), k400 + "trailing characters at line 1 column 13");
  EXPECT_EQ(web<DateBody>("{\"date\":\"a\"}\n,"), k400 + "trailing characters at line 2 column 1");
  EXPECT_EQ(web<DateBody>(" {\"date\":\"a\"} \t\r\n"), "ok");
  // A body that is not the record is refused as such before what follows it is looked at.
  EXPECT_EQ(web<DateBody>(R"({"day":"a"} x)").substr(0, 4), "422 ");
  EXPECT_EQ(reply<DateBody>(R"({"date":"a"} x)"), "trailing characters at line 1 column 14");
  EXPECT_EQ(reply<DateBody>("{\"date\":\"a\"}\n \n"), "ok");
}

TEST(WireReader, SyntaxErrors) {
  struct Case {
    const char* body;
    const char* detail;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"date")", "EOF while parsing an object at line 1 column 7"},
      {R"({"date" "a"})", "expected `:` at line 1 column 9"},
      {R"({"date":"a" "b"})", "expected `,` or `}` at line 1 column 13"},
      {R"({"date":"a)", "date: EOF while parsing a string at line 1 column 10"},
      {R"({"x":[1 2]})", "x: expected `,` or `]` at line 1 column 9"},
      {R"({"x":[1)", "x: EOF while parsing a list at line 1 column 7"},
      {R"({"x":tru})", "x: expected ident at line 1 column 9"},
      {R"({"x":-})", "x: invalid number at line 1 column 7"},
      {R"({"x":01})", "x: invalid number at line 1 column 7"},
      {R"({"x":1e999})", "x: number out of range at line 1 column 10"},
      {R"({"x":"\q"})", "x: invalid escape at line 1 column 8"},
      {R"({"x":"\uZZZZ"})", "x: invalid escape at line 1 column 9"},
      {R"({"x":"\uDC00"})", "x: lone leading surrogate in hex escape at line 1 column 12"},
      {R"({"x":"\uD800x"})", "x: unexpected end of hex escape at line 1 column 13"},
      {"{\"x\":\"a\x01\"}", "x: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8"},
      {"{\"x\":\"\xff\"}", "x: invalid unicode code point at line 1 column 7"},
      {R"({1:2})", "key must be a string at line 1 column 2"},
      {R"({"x":1,})", "trailing comma at line 1 column 8"},
      {R"({"x":[1,]})", "x: trailing comma at line 1 column 9"},
  };
  for (const auto& c : cases) EXPECT_EQ(web<DateBody>(c.body), k400 + c.detail) << c.body;
  // escapes and surrogate pairs decode to UTF-8
  auto d = read_body<DateBody>(R"({"date":"\u00e7\ud83d\ude00\n\/"})");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->date, "\xc3\xa7\xf0\x9f\x98\x80\n/");
}

TEST(WireReader, DesktopArgumentsWrapper) {
  nlohmann::json args = {{"pageSize", 5}, {"extra", "ignored"}, {"input", {{"uuid", 5}, {"flag", "x"}}}};
  CommandArgs a("list_people", args);
  EXPECT_EQ(a.required<std::uint32_t>("pageSize").value(), 5u);
  EXPECT_EQ(a.required<std::string>("uuid").error(),
            "invalid args `uuid` for command `list_people`: command list_people missing required key uuid");
  // keys of a record inside an argument are visited in ascending byte order: "flag" before "uuid"
  EXPECT_EQ(a.required<Mixed>("input").error(),
            "invalid args `input` for command `list_people`: invalid type: string \"x\", expected a boolean");
  EXPECT_EQ(a.required<std::int32_t>("extra").error(),
            "invalid args `extra` for command `list_people`: invalid type: string \"ignored\", expected i32");
  auto absent = a.optional<std::string>("studentUuid");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);
  nlohmann::json camel = {{"args", {{"serverUrl", "s"}, {"username", "u"}, {"password", "p"}}}};
  EXPECT_EQ(CommandArgs("setup_credentials", camel).required<Args>("args").error(),
            "invalid args `args` for command `setup_credentials`: missing field `server_url`");
  EXPECT_EQ(camel_case("student_zuv_uuid"), "studentZuvUuid");
  EXPECT_EQ(camel_case("uuid"), "uuid");
}

TEST(WireReader, FlattenedRecordKeysStandInTheOuterObject) {
  auto w = read_body<WithBase>(R"({"name":"n","active":true,"id":4})");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->base.id, 4);
  EXPECT_EQ(w->base.name, "n");
  EXPECT_TRUE(w->active);
  EXPECT_EQ(web<WithBase>(R"({"name":"n"})"), k422 + "missing field `id` at line 1 column 12");
  EXPECT_EQ(write(*w), R"({"id":4,"name":"n","active":true})");
}

TEST(WireHttp, ContentTypes) {
  EXPECT_TRUE(is_json_content_type("application/json"));
  EXPECT_TRUE(is_json_content_type("Application/JSON; charset=utf-8"));
  EXPECT_TRUE(is_json_content_type("application/vnd.api+json"));
  EXPECT_FALSE(is_json_content_type("text/plain"));
  EXPECT_FALSE(is_json_content_type("application/jsonx"));
  EXPECT_FALSE(is_json_content_type(""));
  EXPECT_EQ(unsupported_media_type().status, 415u);
  EXPECT_EQ(unsupported_media_type().body, "Expected request with `Content-Type: application/json`");
  auto big = buffer_failure(true, kLengthLimitExceeded);
  EXPECT_EQ(big.status, 413u);
  EXPECT_EQ(big.body, "Failed to buffer the request body: length limit exceeded");
}
