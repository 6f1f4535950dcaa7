// Times kept as the texts they came in: the activities' times as the Zuv server wrote them, and the
// stamps in the form of the database's datetime('now').
#include "db/activity.hpp"
#include "util/calendar.hpp"
#include "wire/json.hpp"
#include "wire/text.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace quorel {
namespace {

using namespace std::chrono;

std::string activity_with_time(const std::string& time) {
  return R"({"uuid":"a1","individual_uuid":"p1","activity_type":"entry","activity_time":")" + time +
         R"(","created_at":"c","updated_at":"2025-03-04T05:30:00.123456Z"})";
}

// A reading read once: its instant when the text reads, its text kept whatever it holds, and
// the move to +03:00 the store makes before writing it, which agrees with the text conversion the
// stored rows were once moved by.
TEST(KeptTimes, ActivityTimesKeepAnyTextAndMoveToTheLocalOffset) {
  const auto at = sys_days{2025y / March / 4} + 5h + 30min;  // 08:30 at +03:00
  struct Case {
    const char* text;
    std::optional<sys_time<nanoseconds>> instant;
    const char* local;  // after the move to +03:00
  };
  const Case cases[] = {
      {"2025-03-04T05:30:00Z", at, "2025-03-04T08:30:00+03:00"},
      {"2025-03-04T03:30:00-02:00", at, "2025-03-04T08:30:00+03:00"},
      {"2025-03-04T22:10:00-02:00", sys_days{2025y / March / 5} + 10min, "2025-03-05T03:10:00+03:00"},
      // Already at +03:00: kept as written, never relabelled.
      {"2025-03-04 08:30:00+03:00", at, "2025-03-04 08:30:00+03:00"},
      {"2025-03-04T08:30:00.5+03:00", at + 500ms, "2025-03-04T08:30:00.5+03:00"},
      // Not RFC 3339: kept, belongs to no instant.
      {"2025-03-04T08:30:00", std::nullopt, "2025-03-04T08:30:00"},
      {"t", std::nullopt, "t"},
      {"", std::nullopt, ""},
  };
  util::Rfc3339Reader reader;
  for (const auto& c : cases) {
    const util::InstantText read(c.text);
    EXPECT_EQ(read.text(), c.text);
    ASSERT_EQ(read.value().has_value(), c.instant.has_value()) << c.text;
    if (c.instant) {
      EXPECT_EQ(read.value()->instant, *c.instant) << c.text;
    }
    EXPECT_EQ(util::InstantText(reader, c.text).value(), read.value()) << c.text << ": the loop's reader agrees";
    const auto local = read.at_local_offset();
    EXPECT_EQ(local.text(), c.local) << c.text;
    EXPECT_EQ(local.text(), util::at_local_offset(c.text)) << c.text;
    EXPECT_EQ(local.value(), c.instant ? std::optional(util::at_local(*c.instant)) : std::nullopt) << c.text;

    // The Zuv server's record takes the same texts and writes them back as they came.
    auto activity = wire::read_text<db::Activity>(activity_with_time(c.text));
    ASSERT_TRUE(activity) << c.text << ": " << activity.error().text();
    EXPECT_EQ(activity->activity_time.value(), read.value()) << c.text;
    EXPECT_NE(wire::write(*activity).find(std::string(R"("activity_time":")") + c.text + "\""), std::string::npos)
        << wire::write(*activity);
    EXPECT_EQ(activity->created_at.text(), "c");
    EXPECT_EQ(activity->updated_at.value()->instant, at + 123456us);
  }
  EXPECT_FALSE(wire::read_text<db::Activity>(R"({"uuid":"a1","individual_uuid":"p1","activity_type":"entry",)"
                                             R"("activity_time":7,"created_at":"c","updated_at":"u"})"))
      << "a time is still a text";
}

TEST(KeptTimes, DatabaseStampsReadTheirOneFormAndKeepAnyOther) {
  const sys_seconds at = sys_days{2025y / March / 5} + 23h + 5min + 6s;
  EXPECT_EQ(util::utc_stamp_text(at), "2025-03-05 23:05:06");
  EXPECT_EQ(util::utc_stamp_text(sys_days{2025y / January / 1} + 0s), "2025-01-01 00:00:00");
  EXPECT_EQ(util::UtcStamp(at).text(), "2025-03-05 23:05:06");
  EXPECT_EQ(util::utc_stamp(system_clock::time_point(at) + 999ms).at(), at) << "to the second, cut";
  struct Case {
    const char* text;
    std::optional<sys_seconds> at;
  };
  const Case cases[] = {
      {"2025-03-05 23:05:06", at},
      {"2024-02-29 00:00:00", sys_days{2024y / February / 29} + 0s},
      {"2025-02-29 00:00:00", std::nullopt},
      {"2025-03-05 24:00:00", std::nullopt},
      {"2025-03-05 23:60:00", std::nullopt},
      {"2025-03-05 23:05:60", std::nullopt},
      {"2025-03-05T23:05:06", std::nullopt},
      {"2025-03-05 23:05:06Z", std::nullopt},
      {"2025-03-05 23:05", std::nullopt},
      {"2025-3-05 23:05:06", std::nullopt},
      {"2999-01-01", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(util::parse_utc_stamp(c.text), c.at) << c.text;
    const auto kept = util::UtcStamp::read(c.text);
    EXPECT_EQ(kept.text(), c.text);
    EXPECT_EQ(kept.at(), c.at) << c.text;
    EXPECT_EQ(wire::write(kept), std::string("\"") + c.text + "\"");
    auto back = wire::read_text<util::UtcStamp>(wire::write(kept));
    ASSERT_TRUE(back) << c.text;
    EXPECT_EQ(*back, kept);
  }
  // Ordered as the table's statements order them, by text: an expiry of a date only lies after
  // any time of an earlier year, and before any time of its own day.
  EXPECT_GT(util::UtcStamp::read("2999-01-01"), util::UtcStamp(at));
  EXPECT_LT(util::UtcStamp::read("2999-01-01"), util::UtcStamp(sys_days{2999y / January / 1} + 0s));
}

}  // namespace
}  // namespace quorel
