// The list steps, keyed collections and small routines other areas call, each on its edge rows.
#include "db/backup.hpp"
#include "db/migrations/catalog.hpp"
#include "mobile/lesson_time.hpp"
#include "mobile/login_items.hpp"
#include "net/lan_ip.hpp"
#include "people/identity_links.hpp"
#include "screens/snapshot_steps.hpp"
#include "support/test_support.hpp"
#include "sync_jobs/trigger_times.hpp"
#include "util/list_steps.hpp"
#include "zuv/activity_days.hpp"
#include "zuv/verify.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace quorel::test {
namespace {

using namespace std::chrono;

db::Activity activity_at(std::string uuid, std::string time) {
  db::Activity a;
  a.uuid = std::move(uuid);
  a.individual_uuid = "p";
  a.activity_time = std::move(time);
  return a;
}

TEST(ActivityDays, LocalDatesAtTheOffsetAndUnreadableTimesSkipped) {
  const std::vector<db::Activity> acts = {
      activity_at("a", "2026-03-04T22:00:00+00:00"),  // 01:00 on the 5th at +03:00
      activity_at("b", "2026-03-05 23:59:59+03:00"),
      activity_at("c", "2026-03-05T10:00:00"),        // no offset: not RFC 3339
      activity_at("d", "2026-03-04T20:59:59Z"),
  };
  EXPECT_EQ(zuv::collect_activity_local_dates(acts, zuv::kLocalOffsetSeconds),
            (std::vector<year_month_day>{2026y / 3 / 5, 2026y / 3 / 5, 2026y / 3 / 4}));
  auto on_day = zuv::collect_activities_on_day(acts, zuv::kLocalOffsetSeconds, 2026y / 3 / 5);
  ASSERT_EQ(on_day.size(), 2u);
  EXPECT_EQ(on_day[0].uuid, "a");
  EXPECT_EQ(on_day[1].uuid, "b");
  EXPECT_TRUE(zuv::collect_activities_on_day({}, zuv::kLocalOffsetSeconds, 2026y / 3 / 5).empty());
}

TEST(ListSteps, DistinctTextsRememberWhatWasSeen) {
  std::unordered_set<std::string> seen{"b"};
  EXPECT_EQ(util::collect_distinct_texts({"a", "b", "a", "c", "A"}, seen), (std::vector<std::string>{"a", "c", "A"}));
  EXPECT_EQ(seen.size(), 4u);
  EXPECT_TRUE(util::collect_distinct_texts({"a", "c"}, seen).empty());
}

TEST(ListSteps, JsonTextsAndSigned64BitIntegers) {
  const auto array = nlohmann::json::parse(
      R"([-5, 9223372036854775807, 9223372036854775808, 1.0, "7", 0, -9223372036854775808, true, null, {"a":1}, [2], "x"])");
  EXPECT_EQ(util::collect_json_integers(array),
            (std::vector<std::int64_t>{-5, 9223372036854775807LL, 0, std::numeric_limits<std::int64_t>::min()}));
  EXPECT_EQ(util::collect_text_values(array), (std::vector<std::string>{"7", "x"}));
  EXPECT_TRUE(util::collect_json_integers(nlohmann::json::object()).empty());
}

TEST(TriggerTimes, ClockTimesAfterTrimming) {
  struct Trigger {
    std::string time;
    std::int64_t span_days;
  };
  const std::vector<Trigger> triggers = {{"08:00", 1}, {"8:00", 2}, {"  08:00\t", 3}, {"24:00", 4},
                                         {"08:60", 5}, {"08:00x", 6}, {"123:00", 7}, {"8:0", 8}, {"23:59", 9}};
  auto got = sync_jobs::collect_trigger_times(triggers);
  EXPECT_EQ(got, (std::vector<std::pair<minutes, std::int64_t>>{{8h, 1}, {8h, 2}, {8h, 3}, {23h + 59min, 9}}));
}

TEST(ScreenSteps, FaceRecognitionNoticesAndParsedTimes) {
  EXPECT_EQ(screens::collect_face_recognition_notices({"Ali", "Veli"}, {true, false}, false),
            (std::vector<std::string>{
                "Veli: öğrenci giriş işlemlerinin yüz tanıma sistemi üzerinden gerçekleştirilmesi gerekmektedir."}));
  EXPECT_EQ(screens::collect_face_recognition_notices({"Ali"}, {}, true),
            (std::vector<std::string>{
                "Öğrenci giriş işlemlerinin yüz tanıma sistemi üzerinden gerçekleştirilmesi gerekmektedir."}));
  EXPECT_EQ(screens::collect_face_recognition_notices({"Ali", "Veli", "Can"}, {false}, false).size(), 3u);

  auto pairs = screens::collect_parsed_time_pairs({{"a", "2026-03-05T09:00:00+03:00"}, {"b", "bozuk"}, {"c", "2026-03-05T06:00:00Z"}});
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(std::get<1>(pairs[0]), "a");
  EXPECT_EQ(std::get<0>(pairs[0]), std::get<0>(pairs[1]));  // the same instant in two offsets
  EXPECT_EQ(std::get<2>(pairs[1]), "2026-03-05T06:00:00Z");
}

TEST(MobileLoginItems, EveryoneOrTheOneAsked) {
  const std::vector<std::pair<std::string, std::string>> people = {{"u1", "Ali"}, {"u2", "Veli"}};
  auto all = mobile::collect_mobile_login_items(people, std::nullopt);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].dump(), R"({"display_name":"Veli","uuid":"u2"})");
  EXPECT_EQ(mobile::collect_mobile_login_items(people, std::string("u1")).size(), 1u);
  EXPECT_TRUE(mobile::collect_mobile_login_items(people, std::string("nobody")).empty());
}

mobile::WallClock wall(year_month_day d, hours h, minutes m = 0min, seconds s = 0s) {
  return mobile::WallClock(local_days(d).time_since_epoch() + h + m + s);
}

TEST(LessonTime, TextsReadInTheirOwnOffset) {
  struct Case {
    std::string_view text;
    std::optional<mobile::WallClock> want;
  } cases[] = {
      {"2026-03-05T10:00:00+03:00", wall(2026y / 3 / 5, 10h)},
      {"2026-03-05T10:00:00Z", wall(2026y / 3 / 5, 10h)},
      {"2026-03-05T09:00:00+01:00", wall(2026y / 3 / 5, 9h)},
      {"2026-03-05 10:00:00+03:00", wall(2026y / 3 / 5, 10h)},
      {"2026-03-05T10:00:00", wall(2026y / 3 / 5, 10h)},
      {"2026-03-05 10:00:00", std::nullopt},
      {"2026-03-05T10:00:00.5", std::nullopt},
      {"2026-02-30T10:00:00", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(mobile::parse_lesson_time_text(c.text), c.want) << c.text;
}

TEST(LessonTime, LatestNotAfterTheBound) {
  const auto bound = wall(2026y / 3 / 5, 11h);
  EXPECT_EQ(mobile::latest_time_not_after({"x", "2026-03-05T12:00:00+03:00", "2026-03-05T09:30:00+03:00",
                                           "2026-03-05T10:15:00+03:00"},
                                          bound),
            wall(2026y / 3 / 5, 10h, 15min));
  EXPECT_EQ(mobile::latest_time_not_after({}, bound), std::nullopt);
  EXPECT_EQ(mobile::latest_time_not_after({"bozuk", "2026-03-05T11:00:01+03:00"}, bound), std::nullopt);
  const auto ten = wall(2026y / 3 / 5, 10h);
  EXPECT_EQ(mobile::latest_time_not_after({"2026-03-05T10:00:00+03:00"}, ten), ten);  // equal counts
  EXPECT_EQ(mobile::latest_time_not_after({"2026-03-05T10:00:00.5+03:00"}, ten), std::nullopt);
  // Different offsets compare by the wall-clock time written: 09:00+01:00 is 09:00, before 10:00Z.
  EXPECT_EQ(mobile::latest_time_not_after({"2026-03-05T10:00:00Z", "2026-03-05T09:00:00+01:00"}, wall(2026y / 3 / 5, 9h, 30min)),
            wall(2026y / 3 / 5, 9h));
}

TEST(IdentityLinks, OnlyOneCanonicalPersonOfTheWantedType) {
  using C = std::optional<people::CanonicalPerson>;
  auto one = [](std::string uuid, std::optional<std::int32_t> type, bool deleted = false) {
    return C(people::CanonicalPerson{std::move(uuid), type, deleted});
  };
  auto same = [](const C& c) { return c; };
  using R = std::optional<people::MatchingLink>;
  EXPECT_EQ(people::single_matching_link(std::vector<C>{one("s", 1, true), one("s", 1, true), one("s", 1, true)}, 1, same),
            (R{{"s", true}}));
  EXPECT_EQ(people::single_matching_link(std::vector<C>{one("s", 1), one("t", 2)}, 1, same), R{});
  EXPECT_EQ(people::single_matching_link(std::vector<C>{one("e", 2)}, 1, same), R{});
  EXPECT_EQ(people::single_matching_link(std::vector<C>{one("e", std::nullopt)}, 1, same), R{});
  EXPECT_EQ(people::single_matching_link(std::vector<C>{one("s", 1), std::nullopt}, 1, same), R{});
  EXPECT_EQ(people::single_matching_link(std::vector<C>{}, 1, same), R{});
}

TEST(LocalMidnight, DaysBackAtPlusThree) {
  const auto d = sys_days{2026y / 3 / 5};
  EXPECT_EQ(zuv::local_midnight_plus_days(d + 22h + 30min, 1), sys_days{2026y / 3 / 6} - 3h);
  EXPECT_EQ(zuv::local_midnight_plus_days(d + 20h + 59min, 1), sys_days{2026y / 3 / 5} - 3h);
  EXPECT_EQ(zuv::local_midnight_plus_days(d + 12h, 7), sys_days{2026y / 2 / 27} - 3h);
  EXPECT_EQ(zuv::local_midnight_plus_days(d + 12h, 0), zuv::local_midnight_plus_days(d + 12h, 1));
}

TEST(SqlWordGap, OneBlankBetweenWordsOnly) {
  using db::migrations::normalize_sql_for_checksum;
  EXPECT_EQ(normalize_sql_for_checksum("SELECT\n-- comment\nx"), "SELECT x");
  EXPECT_EQ(normalize_sql_for_checksum("count/* c */(x)"), "count(x)");
  EXPECT_EQ(normalize_sql_for_checksum("/* c */ SELECT 1"), "SELECT 1");
  std::string out = "a";
  bool pending = true;
  db::migrations::push_char_with_word_gap(out, U'b', "b", pending);
  EXPECT_EQ(out, "a b");
  EXPECT_FALSE(pending);
  pending = true;
  db::migrations::push_char_with_word_gap(out, U'(', "(", pending);
  EXPECT_EQ(out, "a b(");
  out.clear();
  pending = true;
  db::migrations::push_char_with_word_gap(out, U'ş', "ş", pending);
  EXPECT_EQ(out, "ş");
}

// The stored checksums of the migrations already shipped must never change.
TEST(SqlWordGap, ShippedMigrationChecksumsStay) {
  const std::vector<std::string> want = {
      "6573e6bfd26c6ec84bcd709de62155076dbe608a56c73f3f3e560ac2be0b3594",
      "7505a90596b62874bf78cf5762ccb80603cb17ad094be08d02828319f0a1c0a0",
      "c8196d7c0cce0dc27867852a65094b5686a238358234b8a1c664527e9469205c",
      "d6d7eafe022be4e8ee4946269a6813aafdaff35400e2a198d09c7bff89afda2a",
      "5b1395f7a94ec83f93855a988f049f52bff772c85d871c0e2b8b49f66d99f604",
      "1d92916b2a3239c9c27118cf9d501a500c1a9074c133534de5d682a4c3ee0407",
  };
  const auto& all = db::migrations::all();
  ASSERT_GE(all.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(db::migrations::migration_checksum(all[i].sql), want[i]) << i;
}

TEST(LanAddresses, LinkLocalLoopbackAndZeroAreSkipped) {
  auto pick_from = [](std::vector<net::Ipv4> addresses) {
    net::LanIpSources src{[addresses] { return addresses; }, [] { return std::optional<net::Ipv4>{}; },
                          [](const std::string&) { return std::optional<net::Ipv4>{}; },
                          [] { return std::optional<net::Ipv4>{}; }};
    return net::to_string(net::pick_lan_ipv4({std::string("0.0.0.0/0"), std::nullopt}, src));
  };
  EXPECT_EQ(pick_from({{169, 254, 10, 1}, {127, 0, 0, 2}, {0, 0, 0, 0}, {169, 255, 0, 1}, {10, 0, 0, 5}}), "169.255.0.1");
  EXPECT_EQ(pick_from({{169, 254, 10, 1}, {127, 0, 0, 2}, {10, 0, 0, 5}}), "10.0.0.5");
}

TEST(BackupFiles, OnlyStampedFilesNewestFirst) {
  TempDir dir;
  const auto db_path = dir.path() / "quorel.db";
  auto touch = [&](const std::string& name) { std::ofstream(dir.path() / name) << "x"; };
  touch("quorel.db");
  touch("quorel.db.bak.20260301T080000.000");
  touch("quorel.db.bak.20260305T101112.123");
  touch("quorel.db.bak.20260305T101112.12");
  touch("quorel.db.bak.20260305-101112.123");
  touch("other.db.bak.20260305T101112.123");
  std::filesystem::create_directory(dir.path() / "quorel.db.bak.20260306T000000.000");
  std::filesystem::create_symlink(dir.path() / "quorel.db", dir.path() / "quorel.db.bak.20260307T000000.000");

  auto deleted = db::select_backups_to_prune(db_path, 1, std::nullopt);
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(deleted[0].filename(), "quorel.db.bak.20260301T080000.000");
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "quorel.db.bak.20260305T101112.123"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "quorel.db.bak.20260305T101112.12"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "quorel.db.bak.20260307T000000.000"));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "quorel.db.bak.20260306T000000.000"));
}

}  // namespace
}  // namespace quorel::test
