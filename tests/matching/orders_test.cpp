// The byte-order sorts other areas put their lists in.
#include "util/text_order.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace quorel::util {
namespace {

using namespace std::chrono;

TEST(TextOrder, BytesNotLocale) {
  EXPECT_TRUE(text_bytes_less("Zeynep", "ahmet"));
  EXPECT_TRUE(text_bytes_less("Zeynep", "Çağrı"));
  EXPECT_TRUE(text_bytes_less("ahmet", "Çağrı"));  // 0xC3 after every ASCII letter
  EXPECT_TRUE(text_bytes_less("ab", "abc"));
  EXPECT_FALSE(text_bytes_less("abc", "abc"));
  EXPECT_EQ(compare_text_bytes("", ""), 0);
}

struct Match {
  std::string uuid;
  int tag;
};

TEST(FixedOrders, DuplicateIdentityMatchesAreStableByUuid) {
  std::vector<Match> m = {{"b", 1}, {"a", 2}, {"b", 3}, {"Ç", 4}, {"B", 5}};
  sort_duplicate_identity_matches(m);
  std::vector<int> tags;
  for (auto& x : m) tags.push_back(x.tag);
  EXPECT_EQ(tags, (std::vector<int>{5, 2, 1, 3, 4}));
}

TEST(FixedOrders, BackupsNewestFirstAndTriggersByClock) {
  std::vector<std::pair<std::string, std::filesystem::path>> files = {
      {"quorel.db.bak.20260301T080000.000", "/d/1"}, {"quorel.db.bak.20260305T101112.123", "/d/2"}};
  sort_backup_files_newest_first(files);
  EXPECT_EQ(files[0].first, "quorel.db.bak.20260305T101112.123");

  std::vector<std::pair<minutes, int>> triggers = {{18h, 1}, {8h, 2}, {12h + 30min, 3}, {8h, 4}};
  sort_trigger_times(triggers);
  EXPECT_EQ(triggers, (std::vector<std::pair<minutes, int>>{{8h, 2}, {8h, 4}, {12h + 30min, 3}, {18h, 1}}));
}

TEST(FixedOrders, ShiftsParticipantsAndTimePairs) {
  std::vector<std::pair<minutes, std::size_t>> later = {{10h, 0}, {9h, 1}, {10h, 2}};
  auto earlier = later;
  sort_later_shifts(later);
  sort_earlier_shifts(earlier);
  EXPECT_EQ(later, (std::vector<std::pair<minutes, std::size_t>>{{9h, 1}, {10h, 0}, {10h, 2}}));
  EXPECT_EQ(earlier, (std::vector<std::pair<minutes, std::size_t>>{{10h, 0}, {10h, 2}, {9h, 1}}));

  const std::vector<sys_seconds> starts = {sys_days{2026y / 3 / 5} + 10h, sys_days{2026y / 3 / 5} + 9h,
                                           sys_days{2026y / 3 / 5} + 10h};
  std::vector<std::size_t> positions = {2, 0, 1};
  sort_participant_lessons(positions, [&](std::size_t p) { return starts[p]; });
  EXPECT_EQ(positions, (std::vector<std::size_t>{1, 2, 0}));  // ties keep the gathered order

  using T = std::tuple<sys_seconds, std::string, std::string>;
  const auto t0 = sys_days{2026y / 3 / 5} + 6h;
  std::vector<T> pairs = {{t0 + 1s, "a", "x"}, {t0, "b", "2026-03-05T09:00:00+03:00"}, {t0, "a", "2026-03-05T06:00:00Z"}};
  sort_time_pairs(pairs);
  EXPECT_EQ(std::get<1>(pairs[0]), "a");
  EXPECT_EQ(std::get<2>(pairs[0]), "2026-03-05T06:00:00Z");
  EXPECT_EQ(std::get<1>(pairs[1]), "b");
  EXPECT_EQ(std::get<2>(pairs[2]), "x");
}

TEST(FixedOrders, TextKeyedRows) {
  struct Activity {
    std::string activity_time;
    int tag;
  };
  std::vector<Activity> acts = {{"2026-03-05T10:00:00+03:00", 1}, {"2026-03-05T09:00:00+03:00", 2},
                                {"2026-03-05T10:00:00+03:00", 3}};
  sort_activities_by_time(acts);
  EXPECT_EQ(acts[0].tag, 2);
  EXPECT_EQ(acts[1].tag, 1);
  EXPECT_EQ(acts[2].tag, 3);

  const std::string a = "Zeynep", b = "ahmet", c = "Çağrı";
  std::vector<const std::string*> refs = {&c, &b, &a};
  sort_text_refs(refs);
  EXPECT_EQ(refs, (std::vector<const std::string*>{&a, &b, &c}));

  sort_session_detail_rows(acts, [](const Activity& x) -> std::string_view { return x.activity_time; });
  EXPECT_EQ(acts[0].tag, 2);
  sort_live_rows_latest_first(acts, [](const Activity& x) -> std::string_view { return x.activity_time; });
  EXPECT_EQ(acts[0].tag, 1);  // descending, ties in input order
  EXPECT_EQ(acts[1].tag, 3);
  EXPECT_EQ(acts[2].tag, 2);
}

TEST(ShapeOrders, PendingRowsByRankThenText) {
  struct Row {
    std::string status, name;
  };
  std::vector<Row> rows = {{"upcoming", "a"}, {"grace", "a"}, {"overdue", "z"}, {"waiting_partner", "b"},
                           {"grace", "0"}, {"odd", "0"}};
  sort_pending_rows(rows, [](const Row& r) -> std::string_view { return r.status; },
                    [](const Row& r) -> std::string_view { return r.name; });
  std::vector<std::string> got;
  for (auto& r : rows) got.push_back(r.status + ":" + r.name);
  EXPECT_EQ(got, (std::vector<std::string>{"overdue:z", "waiting_partner:b", "grace:0", "grace:a", "odd:0",
                                           "upcoming:a"}));
}

TEST(ShapeOrders, DayPeopleMissingTextsLast) {
  struct Row {
    std::optional<std::string> a, b, c;
    int tag;
  };
  std::vector<Row> rows = {
      {std::nullopt, std::nullopt, std::nullopt, 1},     // "~"
      {std::nullopt, std::nullopt, "z", 2},
      {std::nullopt, "Mehmet", std::nullopt, 3},
      {"Ali", "Zz", std::nullopt, 4},
      {std::nullopt, std::nullopt, "}", 5},              // "}" (0x7D) is below "~" (0x7E)
  };
  sort_day_people_rows(rows, [](const Row& r) -> const std::optional<std::string>& { return r.a; },
                       [](const Row& r) -> const std::optional<std::string>& { return r.b; },
                       [](const Row& r) -> const std::optional<std::string>& { return r.c; });
  std::vector<int> tags;
  for (auto& r : rows) tags.push_back(r.tag);
  EXPECT_EQ(tags, (std::vector<int>{4, 3, 2, 5, 1}));
}

TEST(ShapeOrders, EducatorLessonsUnparsableFirst) {
  struct Lesson {
    std::string time;
    int tag;
  };
  std::vector<Lesson> lessons = {{"2026-03-05T10:00:00+03:00", 1}, {"", 2}, {"2026-03-05T08:00:00+03:00", 3},
                                 {"bozuk", 4}};
  auto parse = [](const Lesson& l) -> std::optional<int> {
    if (l.time.size() < 13) return std::nullopt;
    return std::stoi(l.time.substr(11, 2));
  };
  sort_educator_session_lessons(lessons, parse);
  std::vector<int> tags;
  for (auto& l : lessons) tags.push_back(l.tag);
  EXPECT_EQ(tags, (std::vector<int>{2, 4, 3, 1}));
}

}  // namespace
}  // namespace quorel::util
