#include "fixtures.hpp"

#include "util/calendar.hpp"
#include "wire/json.hpp"
#include "wire/text.hpp"

#include <gtest/gtest.h>

using namespace quorel::wire;
namespace util = quorel::util;
using quorel::db::ReturnServiceMode;
using namespace std::chrono;

TEST(WireWriter, EscapesAndNumbers) {
  EXPECT_EQ(write(std::string("a\"b\\c\b\t\n\f\r\x01\x1f\x7f/ç")), "\"a\\\"b\\\\c\\b\\t\\n\\f\\r\\u0001\\u001f\x7f/ç\"");
  struct Case {
    double v;
    const char* text;
  };
  const Case cases[] = {{7.0, "7.0"},       {0.1, "0.1"},         {-3.5, "-3.5"},  {1e20, "1e20"},
                        {1e15, "1000000000000000.0"}, {1e16, "1e16"}, {0.0001, "0.0001"}, {1e-7, "1e-7"},
                        {1.5e-7, "1.5e-7"}, {123456.789, "123456.789"}, {0.0, "0.0"}, {5e-324, "5e-324"}};
  for (const auto& c : cases) EXPECT_EQ(write(c.v), c.text) << c.text;
  EXPECT_EQ(write(std::numeric_limits<double>::quiet_NaN()), "null");
  EXPECT_EQ(write(-std::numeric_limits<double>::infinity()), "null");
  // every written double reads back to itself
  for (double v : {0.1, 1.0 / 3, 2.5e300, -7e-300, 123456789012345680.0}) {
    auto back = read_text<double>(write(v));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, v);
  }
}

// Long texts are scanned eight bytes at a time: an escape at any offset, near either end, next to
// UTF-8 and bytes just above the control range, is written as nlohmann writes it.
TEST(WireWriter, EscapesAtEveryOffsetOfALongText) {
  const std::string specials[] = {"\"", "\\", "\n", std::string(1, '\x01'), std::string(1, '\x1f')};
  for (const auto& special : specials) {
    for (std::size_t at = 0; at < 40; ++at) {
      std::string text;
      for (std::size_t i = 0; i < 40; ++i) {
        if (i == at) text += special;
        text += i % 7 == 3 ? "ş" : (i % 5 == 0 ? " " : "!");
      }
      const std::string expected = nlohmann::json(text).dump();
      EXPECT_EQ(write(text), expected) << "offset " << at;
    }
  }
  EXPECT_EQ(write(std::string(17, 'a') + "\x7f\x20\x21\x5b\x5d"), nlohmann::json(std::string(17, 'a') + "\x7f ![]").dump());
}

TEST(WireWriter, DirectSortedAndPretty) {
  wiretest::Mixed m;
  m.uuid = "u";
  m.tags = {"b", "a"};
  m.mode = ReturnServiceMode::other;
  EXPECT_EQ(write(m), R"({"uuid":"u","flag":false,"tags":["b","a"],"note":null,"mode":"other","screen":"local","direction":"entry"})");
  EXPECT_EQ(write_sorted(m), R"({"direction":"entry","flag":false,"mode":"other","note":null,"screen":"local","tags":["b","a"],"uuid":"u"})");
  nlohmann::ordered_json nested = {{"z", {{"y", 1}, {"b", {{"d", 1}, {"c", 2}}}}}, {"a", nlohmann::ordered_json::array()}};
  EXPECT_EQ(write_sorted(nested), R"({"a":[],"z":{"b":{"c":2,"d":1},"y":1}})");
  EXPECT_EQ(write(nested, Style::pretty), "{\n  \"z\": {\n    \"y\": 1,\n    \"b\": {\n      \"d\": 1,\n      \"c\": 2\n    }\n  },\n  \"a\": []\n}");
  wiretest::Pick p{"s", std::nullopt};
  EXPECT_EQ(write(p), R"({"student_zuv_uuid":"s"})");
  // read back what was written
  auto back = read_text<wiretest::Mixed>(write(m));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->tags, m.tags);
  EXPECT_EQ(back->mode, ReturnServiceMode::other);
}

TEST(WireText, Helpers) {
  EXPECT_EQ(take_chars("", 5), "");
  EXPECT_EQ(take_chars("abc", 300), "abc");
  EXPECT_EQ(take_chars("İstanbul", 1), "İ");
  EXPECT_EQ(take_chars("ŞĞÜ", 2), "ŞĞ");
  EXPECT_EQ(take_chars("abc", 0), "");
  EXPECT_EQ(digits_only("0 (532) 111-22-33"), "05321112233");
  EXPECT_EQ(digits_only("T.C. 12345678901"), "12345678901");
  EXPECT_EQ(digits_only("abc"), "");
  EXPECT_EQ(digits_only("\xd9\xa1\xd9\xa2"), "");  // Arabic-Indic digits
  EXPECT_EQ(digits_and_stars("12*****8901"), "12*****8901");
  EXPECT_EQ(digits_and_stars("12 ** 34"), "12**34");
  EXPECT_EQ(hex_encode(std::string("\x00\xab\xff", 3)), "00abff");
  EXPECT_EQ(hex_encode(std::string(32, 'x')).size(), 64u);
}

TEST(WireText, TimeForms) {
  util::TimePoint t = sys_days{2025y / March / 1} + 5h + 15min;
  EXPECT_EQ(util::rfc3339_local(t), "2025-03-01T08:15:00+03:00");
  EXPECT_EQ(util::rfc3339_utc(t), "2025-03-01T05:15:00+00:00");
  EXPECT_EQ(util::rfc3339_utc(t + 120ms), "2025-03-01T05:15:00.120+00:00");
  EXPECT_EQ(util::rfc3339_utc(t + 5us), "2025-03-01T05:15:00.000005+00:00");
  EXPECT_EQ(util::rfc3339_utc(t + 7ns), "2025-03-01T05:15:00.000000007+00:00");
  EXPECT_EQ(util::rfc3339_local(sys_days{2025y / December / 31} + 22h), "2026-01-01T01:00:00+03:00");
  for (const char* s : {"2025-03-01T05:15:00Z", "2025-03-01t08:15:00+03:00", "2025-03-01 05:15:00z", "2025-03-01T02:15:00-03:00"}) {
    auto p = util::parse_rfc3339(s);
    ASSERT_TRUE(p) << s;
    EXPECT_EQ(p->instant, t) << s;
  }
  std::string why;
  EXPECT_FALSE(util::parse_rfc3339("2025-03-01 08:15:00", &why));
  EXPECT_FALSE(why.empty());
  EXPECT_FALSE(util::parse_rfc3339("2025-02-30T00:00:00Z"));
  EXPECT_EQ(util::date_text(2025y / March / 1), "2025-03-01");
  EXPECT_EQ(util::local_date(sys_days{2025y / March / 1} + 21h + 30min), 2025y / March / 2);
  EXPECT_EQ(util::hhmm(9h + 5min), "09:05");
}

// The in-place text against std::string: lengths on either side of the inline room, every copy,
// move and assignment between the two kinds of storage, and a text assigned from its own bytes.
// The reader that keeps its day's conversion gives, text after text, what a fresh reading gives:
// a day that changes, a date that is impossible after a possible one, and a failure between; the
// first, read before any day is kept, has the common form's length with zero bytes for its date.
TEST(WireText, DayKeepingReaderAgreesWithTheFreshReadingTextAfterText) {
  const std::vector<std::string> texts = {
      std::string("\0\0\0\0\0\0\0\0\0\0T08:15:00+03:00", 25),
      "2025-03-12T08:15:00+03:00", "2025-03-12T23:59:59.5+03:00", "2025-03-13T00:00:00+03:00",
      "2025-03-12T07:00:00Z",      "2025-02-30T08:00:00+03:00",   "2025-03-12T08:15:00",
      "2025-03-12T08:15:00+03:00", "2024-02-29T12:00:00-05:00",   "2025-02-29T12:00:00-05:00",
      "2024-02-29 12:00:00+01:00", "",                            "2025-03-12T08:15:61+03:00",
      // Once the day is kept, its common form and its near misses: a leap second, an hour past the
      // day, a lower-case separator, another offset, a letter among the digits, a shorter text, a
      // wrong separator, a colon for a digit, a dot for a colon, a minute past the hour.
      "2025-03-12T08:15:00+03:00", "2025-03-12T23:59:59+03:00",   "2025-03-12T08:15:60+03:00",
      "2025-03-12T24:00:00+03:00", "2025-03-12t08:15:00+03:00",   "2025-03-12T08:15:00+03:30",
      "2025-03-12T08:15:00-03:00", "2025-03-12T0a:15:00+03:00",   "2025-03-12T08:15:00Z",
      "2025-03-12T08:1:00+03:00x", "2025-03-12X08:15:00+03:00",   "2025-03-12T0::15:00+03:00",
      "2025-03-12T08.15:00+03:00", "2025-03-12T08:15.00+03:00",   "2025-03-12T08:60:00+03:00",
      "2025-03-12T08:1::00+03:00", "2025-03-12T08:15:0:+03:00",   "2025-03-13T00:00:00+03:00"};
  util::Rfc3339Reader reader;
  for (const auto& t : texts) {
    std::string why_kept, why_fresh;
    auto kept = reader.read(t, &why_kept);
    auto fresh = util::parse_rfc3339(t, &why_fresh);
    ASSERT_EQ(kept.has_value(), fresh.has_value()) << t;
    if (kept) {
      EXPECT_EQ(*kept, *fresh) << t;
      EXPECT_EQ(util::rfc3339(*kept), util::rfc3339(*fresh)) << t;
    } else {
      EXPECT_EQ(why_kept, why_fresh) << t;
    }
  }
}

// An instant the nanosecond count does not hold with room to spare is refused as out of range,
// never wrapped into another date: by the fresh reader and by the one that keeps its day, as a
// stored instant and as a kept text (which keeps its bytes and has no instant). One that is held
// reads exactly and is written back as it came.
TEST(WireText, InstantsOutsideTheHeldYearsAreRefusedNotWrapped) {
  struct Case {
    const char* text;
    bool held;
  };
  const Case cases[] = {
      {"0000-01-01T00:00:00+03:00", false},
      {"0001-01-01T00:00:00+03:00", false},
      {"1677-09-21T00:12:43.145224192Z", false},  // the count's first nanosecond
      {"1677-12-31T23:59:59.999999999Z", false},
      {"1678-01-01T02:59:59+03:00", false},  // 1677 still, at UTC
      {"1678-01-01T03:00:00+03:00", true},
      {"1678-01-01T00:00:00Z", true},
      {"2025-03-01T08:15:00+03:00", true},
      {"2261-12-31T23:59:59.999999999Z", true},
      {"2262-01-01T02:59:59+03:00", true},
      {"2262-01-01T03:00:00+03:00", false},
      {"2262-04-11T23:47:16.854775807Z", false},  // the count's last nanosecond
      {"2262-04-11T23:47:17Z", false},
      {"9999-12-31T23:59:59+03:00", false},
  };
  util::Rfc3339Reader kept;
  for (const auto& [text, held] : cases) {
    SCOPED_TRACE(text);
    std::string why, why_kept;
    auto fresh = util::parse_rfc3339(text, &why);
    auto again = kept.read(text, &why_kept);
    ASSERT_EQ(fresh.has_value(), held);
    ASSERT_EQ(again.has_value(), held);
    EXPECT_EQ(util::InstantText(text).value().has_value(), held);
    EXPECT_EQ(util::StoredInstant::read(text).has_value(), held);
    if (!held) {
      EXPECT_EQ(why, "input is out of range");
      EXPECT_EQ(why_kept, why);
      continue;
    }
    EXPECT_EQ(*again, *fresh);
    std::string written = text;
    if (written.back() == 'Z') written.replace(written.size() - 1, 1, "+00:00");
    EXPECT_EQ(util::rfc3339(*fresh), written);
  }
  // A day's first instant, and the day's bounds as the stored times write them, for any year.
  EXPECT_FALSE(util::local_midnight(0y / January / 1));
  EXPECT_FALSE(util::local_midnight(9999y / December / 31));
  EXPECT_EQ(util::local_day_bounds(9999y / December / 31),
            (std::pair<std::string, std::string>("9999-12-31T00:00:00+03:00", "9999-12-31T23:59:59+03:00")));
  EXPECT_EQ(util::local_day_bounds(0y / January / 1).first, "0000-01-01T00:00:00+03:00");
}

// The writer in the value's own offset, across the cases where the local day or year differs
// from the instant's at UTC.
TEST(WireText, WriterInTheValuesOwnOffset) {
  using namespace std::chrono;
  const auto t = sys_days{2025y / January / 1} + 1h + 30min;
  EXPECT_EQ(util::rfc3339(util::OffsetInstant{t, -minutes(150)}), "2024-12-31T23:00:00-02:30");
  EXPECT_EQ(util::rfc3339(util::OffsetInstant{t + 1ms, minutes(0)}), "2025-01-01T01:30:00.001+00:00");
  EXPECT_EQ(util::rfc3339(util::OffsetInstant{t + 1500us, minutes(840)}), "2025-01-01T15:30:00.001500+14:00");
  EXPECT_EQ(util::rfc3339(*util::local_midnight(2025y / March / 12)), "2025-03-12T00:00:00+03:00");
  // Read back, every written text gives the value it was written from.
  for (auto v : {util::OffsetInstant{t, -minutes(150)}, util::OffsetInstant{t + 7ns, minutes(180)}}) {
    auto back = util::parse_rfc3339(util::rfc3339(v));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, v);
  }
}

// An update's date is shown in the feed's own offset, the hour unpadded and the fraction cut to
// the digits it needs.
TEST(WireText, OfferDatesInTheFeedsOffset) {
  struct Case {
    const char* feed;
    const char* shown;
  };
  for (auto [feed, shown] : {Case{"2025-01-31T09:05:00+03:00", "2025-01-31 9:05:00.0 +03:00:00"},
                             Case{"2026-12-15T10:30:00.25-05:30", "2026-12-15 10:30:00.25 -05:30:00"},
                             Case{"2026-12-15T00:00:07.000000001Z", "2026-12-15 0:00:07.000000001 +00:00:00"},
                             Case{"2026-12-15T23:59:59.120+14:00", "2026-12-15 23:59:59.12 +14:00:00"}}) {
    auto t = quorel::util::parse_rfc3339(feed);
    ASSERT_TRUE(t) << feed;
    EXPECT_EQ(quorel::util::offer_date_text(*t), shown) << feed;
  }
}

// A stored instant is read and compared as an instant but written back as the text it came in;
// a given date is read, and its failure kept for its command, never refused by the reader.
TEST(WireText, StoredInstantsAndGivenDatesKeepTheirTexts) {
  const auto t = sys_days{2025y / March / 1} + 5h + 15min;  // 08:15 at +03:00
  struct Case {
    const char* text;
    bool reads;
  };
  for (auto [text, reads] : {Case{"2025-03-01 08:15:00+03:00", true}, Case{"2025-03-01T08:15:00.5+03:00", true},
                             Case{"2025-03-01T05:15:00Z", true}, Case{"2025-03-01T08:15:00", false}}) {
    const std::string json = std::string("\"") + text + "\"";
    auto v = read_text<util::StoredInstant>(json);
    ASSERT_EQ(v.has_value(), reads) << text;
    if (!reads) {
      EXPECT_NE(v.error().message.find("premature end of input"), std::string::npos) << v.error().message;
      continue;
    }
    EXPECT_EQ(v->text(), text);
    EXPECT_EQ(write(*v), json) << "written back as it came";
    EXPECT_EQ(v->instant() - t, std::string_view(text).find(".5") != std::string_view::npos ? nanoseconds(500ms) : 0ns);
  }
  const util::StoredInstant made(util::at_local(t));
  EXPECT_EQ(made.text(), "2025-03-01T08:15:00+03:00");
  auto blank = util::StoredInstant::read("2025-03-01 08:15:00+03:00");
  ASSERT_TRUE(blank);
  EXPECT_FALSE(*blank == made) << "equal only as the same text";
  EXPECT_FALSE(blank->before(made));
  EXPECT_FALSE(made.before(*blank));
  EXPECT_TRUE(made.before(*util::StoredInstant::read("2025-03-01T06:00:00Z")));

  for (auto [text, day] : {std::pair{"2025-03-04", std::optional(2025y / March / 4)}, std::pair{"2025-02-30", std::optional<year_month_day>()},
                           std::pair{"2025-03-04T08:15:00+03:00", std::optional<year_month_day>()}}) {
    auto g = read_text<quorel::util::GivenDate>(std::string("\"") + text + "\"");
    ASSERT_TRUE(g) << text;
    EXPECT_EQ(g->day(), day) << text;
    EXPECT_EQ(g->text(), text);
    EXPECT_EQ(g->get().has_value(), day.has_value());
    if (!day) {
      EXPECT_FALSE(g->get().error().empty()) << "the reason is kept";
    }
  }
  EXPECT_FALSE(read_text<quorel::util::GivenDate>("7")) << "not a text";
}

TEST(WireText, ShortTextKeepsEveryLength) {
  const std::string source = "Öğrenci " + std::string(200, 'x') + " Ü";
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, ShortText::kInline - 1, ShortText::kInline,
                        ShortText::kInline + 1, std::size_t{150}}) {
    const std::string want = source.substr(0, n);
    ShortText t(want);
    EXPECT_EQ(t.view(), want) << n;
    EXPECT_EQ(t.size(), n);
    EXPECT_EQ(t.empty(), n == 0);
    EXPECT_EQ(t.str(), want);
    ShortText copy = t;
    EXPECT_EQ(copy, t) << n;
    ShortText moved = std::move(copy);
    EXPECT_EQ(moved.view(), want) << n;
    EXPECT_TRUE(copy.empty()) << n;  // NOLINT: a moved-from text is empty and usable
    copy = "again";
    EXPECT_EQ(copy, "again");
    for (std::size_t other : {std::size_t{3}, std::size_t{90}}) {
      ShortText into(source.substr(1, other));
      into = t;
      EXPECT_EQ(into.view(), want) << n << " over " << other;
      ShortText by_move(source.substr(1, other));
      by_move = ShortText(want);
      EXPECT_EQ(by_move.view(), want) << n << " over " << other;
    }
    ShortText self(want);
    self = self;
    EXPECT_EQ(self.view(), want);
    if (n > 2) {
      self.assign(self.view().substr(1));  // its own bytes, shifted
      EXPECT_EQ(self.view(), want.substr(1)) << n;
    }
  }
  EXPECT_LT(ShortText("a"), ShortText("b"));
  EXPECT_EQ(ShortText("p-1"), std::string("p-1"));
  EXPECT_FALSE(ShortText("p-1") == "p-2");
}

// The parts of a time text are cut by the bytes of its form, whatever the text reads as; a part
// the text is too short for, or whose cut would split a character, is nothing.
TEST(WireText, PartsOfATimeTextAreCutWhole) {
  struct Case {
    std::string text;
    std::optional<std::string> date, clock, tail;
  };
  const std::optional<std::string> none;
  const std::vector<Case> cases = {
      {"2025-03-04T09:30:00+03:00", "2025-03-04", "09:30", "+03:00"},
      {"2025-03-04 09:30:00.5Z", "2025-03-04", "09:30", ".5Z"},
      {"2025-03-04T09:30:00", "2025-03-04", "09:30", ""},
      {"2025-03-04T09:30", "2025-03-04", "09:30", none},
      {"2025-03-04T09:3", "2025-03-04", none, none},
      {"2025-03-04", "2025-03-04", none, none},
      {"2025-3-4", none, none, none},
      {"", none, none, none},
      // Not a time at all: the bytes are still its parts.
      {"abcdefghij-klmnopqrst", "abcdefghij", "klmno", "st"},
      // "ş" is two bytes: a cut inside it leaves the part out, a cut beside it keeps it.
      {"2025-03-0ş", none, none, none},
      {"2025-03-04ş09:30:00", "2025-03-04", none, "0"},
      {"2025-03-04Tş9:30:00", "2025-03-04", "ş9:3", "0"},
      {"2025-03-04T09:3ş:00", "2025-03-04", none, "0"},
      {"2025-03-04T09:30:0ş", "2025-03-04", "09:30", none},
      {"2025-03-04T09:30:00ş", "2025-03-04", "09:30", "ş"},
  };
  auto text = [](std::optional<std::string_view> v) { return v ? std::optional<std::string>(*v) : std::nullopt; };
  for (const auto& c : cases) {
    EXPECT_EQ(text(util::date_part(c.text)), c.date) << c.text;
    EXPECT_EQ(text(util::clock_part(c.text)), c.clock) << c.text;
    EXPECT_EQ(text(util::seconds_tail(c.text)), c.tail) << c.text;
  }
}

// A start is written on its day as given, for the instant reader to judge; a day's span of texts
// gives the first and the last second of its days.
TEST(WireText, StartTextsOnADay) {
  EXPECT_EQ(util::start_text_on(2025y / March / 4, "09:30", "+03:00"), "2025-03-04T09:30:00+03:00");
  EXPECT_EQ(util::start_text_on(2025y / March / 4, "09:30", ".250Z"), "2025-03-04T09:30:00.250Z");
  EXPECT_EQ(util::start_text_on(std::string_view("2025-03-04"), "12:00", "+03:00"), "2025-03-04T12:00:00+03:00");
  // A clock time that is none stays as given, and the reader refuses the text.
  const auto typed = util::start_text_on(2025y / March / 4, "8:5", "+03:00");
  EXPECT_EQ(typed, "2025-03-04T8:5:00+03:00");
  EXPECT_FALSE(util::parse_rfc3339(typed));
  using Bounds = std::pair<std::string, std::string>;
  EXPECT_EQ(util::local_day_bounds("2025-03-01", "2025-03-31"),
            Bounds("2025-03-01T00:00:00+03:00", "2025-03-31T23:59:59+03:00"));
  EXPECT_EQ(util::local_day_bounds(2025y / March / 4),
            Bounds("2025-03-04T00:00:00+03:00", "2025-03-04T23:59:59+03:00"));
}

// A wall-clock text has exactly one form, and the writer's text reads back.
TEST(WireText, WallClockTexts) {
  const auto at = local_days{2025y / March / 10} + 22h + 30min + 5s;
  struct Case {
    const char* text;
    std::optional<local_seconds> want;
  };
  const std::vector<Case> cases = {
      {"2025-03-10T22:30:05", at},
      {"2025-03-10T00:00:00", local_days{2025y / March / 10}},
      {"2025-03-10 22:30:05", std::nullopt},
      {"2025-03-10T22:30:05Z", std::nullopt},
      {"2025-03-10T22:30", std::nullopt},
      {"2025-3-10T22:30:055", std::nullopt},
      {"2025-03-10T2:30:055", std::nullopt},
      {"2025-03-10T24:00:00", std::nullopt},
      {"2025-03-10T23:60:00", std::nullopt},
      {"2025-03-10T23:59:60", std::nullopt},
      {"2025-02-29T10:00:00", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(util::parse_wall_clock(c.text), c.want) << c.text;
  const auto instant = sys_days{2025y / March / 10} + 22h + 30min + 5s + 900ms;
  EXPECT_EQ(util::wall_clock_text(instant), "2025-03-11T01:30:05");
  EXPECT_EQ(util::parse_wall_clock(util::wall_clock_text(instant)), local_days{2025y / March / 11} + 1h + 30min + 5s);
}

// The UTC texts of the logs and the file names, floored to their unit, before 1970 too.
TEST(WireText, UtcTextsOfLogsAndFileNames) {
  const sys_seconds t = sys_days{2026y / March / 1} + 8h + 15min + 2s;
  EXPECT_EQ(util::utc_text(t), "2026-03-01T08:15:02Z");
  EXPECT_EQ(util::utc_text(sys_seconds{} - 1s), "1969-12-31T23:59:59Z");
  EXPECT_EQ(util::utc_text_micros(t), "2026-03-01T08:15:02.000000Z");
  EXPECT_EQ(util::utc_text_micros(t + 42us), "2026-03-01T08:15:02.000042Z");
  EXPECT_EQ(util::utc_text_micros(t + 999999us), "2026-03-01T08:15:02.999999Z");
  EXPECT_EQ(util::utc_text_micros(sys_time<microseconds>{} - 1us), "1969-12-31T23:59:59.999999Z");

  EXPECT_EQ(util::file_stamp(time_point_cast<milliseconds>(t) + 7ms), "20260301T081502.007");
  EXPECT_EQ(util::file_stamp(time_point_cast<milliseconds>(t) + 999ms), "20260301T081502.999");
  EXPECT_TRUE(util::is_file_stamp("20260301T081502.007"));
  for (const char* s : {"20260301T081502.07", "20260301 081502.007", "20260301T081502,007", "2026030ıT081502.00",
                        "20260301T081502.007x", ""})
    EXPECT_FALSE(util::is_file_stamp(s)) << s;
  using Stamp = std::optional<std::string_view>;
  EXPECT_EQ(util::leading_file_stamp("20260301T081502.007-journal"), Stamp("20260301T081502.007"));
  EXPECT_EQ(util::leading_file_stamp("20260301T081502.007"), Stamp("20260301T081502.007"));
  EXPECT_FALSE(util::leading_file_stamp("20260301T08150.007-journal"));
}

// The screens' configured times: one or two digits each, blanks allowed before each number only.
TEST(WireText, SpacedClockTimes) {
  const std::vector<std::pair<std::string, std::optional<int>>> cases = {
      {"08:05", 485},       {"8:5", 485},        {" 8: 5", 485},       {"\t08:\n05", 485},
      {"\v\f\r23:59", 1439}, {"0:0", 0},          {"08:05 ", std::nullopt}, {"08 :05", std::nullopt},
      {"24:00", std::nullopt}, {"12:60", std::nullopt}, {"008:05", std::nullopt}, {"08:005", std::nullopt},
      {"+8:05", std::nullopt}, {"8", std::nullopt},  {"8:", std::nullopt},  {":05", std::nullopt},
      {"08:05:00", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    auto got = util::parse_clock_time(text, util::ClockForm::spaced);
    EXPECT_EQ(got ? std::optional<int>(static_cast<int>(got->count())) : std::nullopt, want) << text;
  }
}
