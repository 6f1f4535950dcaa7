// Activity queries and the search filter on a real encrypted database.
#include "db/queries/activities.hpp"
#include "db/queries/sql_builder.hpp"
#include "fixture.hpp"
#include "util/json.hpp"
#include "util/search_fold.hpp"

#include <fstream>
#include <iterator>

#include <algorithm>
#include <set>

using namespace quorel;
using db::ActivityQueryFilter;
using db::ActivityType;
using test::ok;
using test::value_or_fail;

namespace {

class Activities : public test::QueriesDb {
 protected:
  std::vector<std::string> page_uuids(const ActivityQueryFilter& f, std::uint32_t page = 1, std::uint32_t size = 100) {
    auto p = ok(db::query_activity_page(c(), f, page, size));
    std::vector<std::string> out;
    for (const auto& a : p.items) out.push_back(a.uuid);
    return out;
  }
  std::int64_t total(const ActivityQueryFilter& f) { return ok(db::query_activity_page(*pool_, f, 1, 1)).total; }
};

ActivityQueryFilter searching(std::string text) {
  ActivityQueryFilter f;
  f.search = std::move(text);
  return f;
}

std::set<std::string> as_set(std::vector<std::string> v) { return {v.begin(), v.end()}; }

}  // namespace

TEST_F(Activities, ReadsEveryFieldOfAnActivity) {
  person("p1", "Ali");
  run("INSERT INTO activities VALUES ('a1', 'p1', 'exit', '2026-03-05T08:00:00+03:00', 7, '2026-03-05T08:01:00+03:00', "
      "0.875, 'http://zuv/roi/1', '2026-03-05T05:00:01Z', '2026-03-05T05:00:02Z', '2026-03-05 05:00:03')");
  activity("a2", "p1", "entry", "2026-03-05T07:00:00+03:00");
  run("UPDATE activities SET manual_match_similarity_score = 1 WHERE uuid = 'a2'");  // an integer in a REAL column

  auto day = ok(db::select_activities_of_day(*pool_, std::chrono::year{2026} / 3 / 5));
  ASSERT_EQ(day.size(), 2u);
  db::Activity want{"a1",
                    "p1",
                    ActivityType::exit,
                    "2026-03-05T08:00:00+03:00",
                    true,
                    "2026-03-05T08:01:00+03:00",
                    0.875,
                    "http://zuv/roi/1",
                    "2026-03-05T05:00:01Z",
                    "2026-03-05T05:00:02Z",
                    "2026-03-05 05:00:03"};
  EXPECT_EQ(day[0], want);
  EXPECT_EQ(day[1].activity_type, ActivityType::entry);
  EXPECT_FALSE(day[1].is_matched_manually);
  EXPECT_EQ(day[1].manual_match_time, std::nullopt);
  EXPECT_EQ(day[1].manual_match_similarity_score, 1.0);
  EXPECT_EQ(day[1].roi_url, std::nullopt);
}

TEST_F(Activities, UnknownTypeOrDamagedValueFailsTheListWithoutPartialRows) {
  person("p1", "Ali");
  activity("a1", "p1", "entry", "2026-03-05T08:00:00+03:00");
  exec("PRAGMA ignore_check_constraints = ON");
  activity("a2", "p1", "visit", "2026-03-05T09:00:00+03:00");
  exec("PRAGMA ignore_check_constraints = OFF");

  auto day = db::select_activities_of_day(c(), std::chrono::year{2026} / 3 / 5);
  ASSERT_FALSE(day);
  EXPECT_EQ(day.error().to_string(), "invalid data: unknown activity_type: visit");
  auto page = db::query_activity_page(c(), {}, 1, 50);
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().kind, db::DbError::Kind::invalid_data);

  run("DELETE FROM activities WHERE uuid = 'a2'");
  run("UPDATE activities SET server_created_at = X'00'");
  page = db::query_activity_page(c(), {}, 1, 50);
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().to_string(), "query: column created_at: expected text, found blob");
}

TEST_F(Activities, FilterTermsAreAppendedInOrderWithBoundValues) {
  db::SqlBuilder empty("SELECT 1 FROM activities a LEFT JOIN individuals i ON a.individual_uuid = i.uuid WHERE 1 = 1");
  db::push_activity_filter(empty, searching(" \t "));
  EXPECT_TRUE(empty.sql().ends_with("WHERE 1 = 1"));
  EXPECT_TRUE(empty.values().empty());

  ActivityQueryFilter f;
  f.activity_type = ActivityType::exit;
  f.individual_type = 2;
  f.search = "  Işık%_ ";
  f.start_date = "2026-03-01";
  f.end_date = "2026-03-31~";
  f.individual_uuid = "p1";
  f.is_matched_manually = false;
  db::SqlBuilder b("WHERE 1 = 1");
  db::push_activity_filter(b, f);
  const std::string name = db::folded_column_expression("i.full_name");
  const std::string plain = db::folded_column_expression("COALESCE(i.full_name_plain, '')");
  const std::string masked = db::folded_column_expression("COALESCE(i.full_name_masked_override, '')");
  EXPECT_EQ(b.sql(), "WHERE 1 = 1 AND a.activity_type = ? AND i.individual_type = ? AND a.individual_uuid IN (SELECT i.uuid FROM "
                         "individuals i WHERE " + name +
                         " LIKE ? ESCAPE '\\' OR " + plain + " LIKE ? ESCAPE '\\' OR " + masked +
                         " LIKE ? ESCAPE '\\') AND a.activity_time >= ? AND a.activity_time <= ? AND "
                         "a.individual_uuid = ? AND a.is_matched_manually = ?");
  const std::vector<db::SqlValue> want = {std::string("exit"), std::int64_t{2}, std::string("%isik\\%\\_%"),
                                          std::string("%isik\\%\\_%"), std::string("%isik\\%\\_%"),
                                          std::string("2026-03-01"), std::string("2026-03-31~"), std::string("p1"),
                                          std::int64_t{0}};
  EXPECT_EQ(b.values(), want);
  EXPECT_EQ(name, "search_fold(i.full_name)");
}

// The table the web interfaces are tested with too: the program folds the search text and the
// stored names with one function, so a name in capitals is found by its small letters and back.
TEST_F(Activities, SearchFoldsTextAndNamesAlikeByTheSharedTable) {
  std::ifstream in(QUOREL_FOLD_CASES);
  ASSERT_TRUE(in) << QUOREL_FOLD_CASES;
  const auto cases = nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
  for (const auto& pair : cases.at("folds")) {
    const auto text = pair.at(0).get<std::string>();
    const auto want = pair.at(1).get<std::string>();
    EXPECT_EQ(util::search_fold(text), want) << text;
    EXPECT_EQ(value_or_fail(c().query_value<std::string>("SELECT search_fold(?1)", text)), want) << "SQL: " << text;
  }
  const auto null_fold = value_or_fail(c().query_value<std::optional<std::string>>("SELECT search_fold(NULL)"));
  ASSERT_TRUE(null_fold);
  EXPECT_EQ(*null_fold, std::nullopt);

  int n = 0;
  for (const auto& p : cases.at("people")) {
    const auto uuid = p.at("uuid").get<std::string>();
    person(uuid, p.at("full_name").get<std::string>());
    if (p.contains("full_name_plain"))
      run("UPDATE individuals SET full_name_plain = ?1 WHERE uuid = ?2", p.at("full_name_plain").get<std::string>(), uuid);
    if (p.contains("full_name_masked_override"))
      run("UPDATE individuals SET full_name_masked_override = ?1 WHERE uuid = ?2",
          p.at("full_name_masked_override").get<std::string>(), uuid);
    activity("a-" + uuid, uuid, "entry", "2026-03-05T08:" + std::to_string(10 + n++) + ":00+03:00");
  }
  for (const auto& s : cases.at("searches")) {
    const auto text = s.at(0).get<std::string>();
    std::set<std::string> want;
    for (const auto& u : s.at(1)) want.insert("a-" + u.get<std::string>());
    EXPECT_EQ(as_set(page_uuids(searching(text))), want) << "search " << text;
    EXPECT_EQ(total(searching(text)), static_cast<std::int64_t>(want.size())) << "count of " << text;
    std::set<std::string> exported;
    for (const auto& row : value_or_fail(db::select_activity_export_rows(c(), searching(text))))
      exported.insert("a-" + row.individual_uuid);
    EXPECT_EQ(exported, want) << "export of " << text;
  }
}

TEST_F(Activities, FoldingOfTurkishLetters) {
  EXPECT_EQ(util::search_fold("IŞIK"), "isik");
  EXPECT_EQ(util::search_fold("Işık"), "isik");
  EXPECT_EQ(util::search_fold("İSTANBUL"), "istanbul");
  EXPECT_EQ(util::search_fold("ÇAĞRI ÖZÜŞ"), "cagri ozus");
  EXPECT_EQ(util::search_fold("ÉLODIE Σ"), "élodie σ");  // other letters: their Unicode lower case
  EXPECT_EQ(util::search_fold("a\xff"), "a\uFFFD");   // not UTF-8: the replacement character
  EXPECT_EQ(util::search_fold(""), "");
}

TEST_F(Activities, SearchFindsTurkishNamesInAnyNameColumn) {
  person("upper", "IŞIK DEMİR");
  person("plain", "I** D**");
  run("UPDATE individuals SET full_name_plain = 'Işık Yılmaz' WHERE uuid = 'plain'");
  person("masked", "Ç** K**");
  run("UPDATE individuals SET full_name_masked_override = 'Çağrı K.' WHERE uuid = 'masked'");
  person("other", "Ahmet Işıklı");
  person("percent", "Yüzde %100 Başarı");
  person("under", "alt_çizgi");
  person("plainx", "ALTXCIZGI");
  activity("a1", "upper", "entry", "2026-03-05T08:00:00+03:00");
  activity("a2", "plain", "entry", "2026-03-05T08:01:00+03:00");
  activity("a3", "masked", "entry", "2026-03-05T08:02:00+03:00");
  activity("a4", "other", "entry", "2026-03-05T08:03:00+03:00");
  activity("a5", "percent", "entry", "2026-03-05T08:04:00+03:00");
  activity("a6", "under", "entry", "2026-03-05T08:05:00+03:00");
  activity("a7", "plainx", "entry", "2026-03-05T08:06:00+03:00");
  orphan_activity("a8", "ghost", "2026-03-05T08:07:00+03:00");

  struct Case {
    std::string search;
    std::set<std::string> found;
  };
  const std::vector<Case> cases = {
      {"ışık", {"a1", "a2", "a4"}},
      {"IŞIK", {"a1", "a2", "a4"}},
      {"ÇAĞRI", {"a3"}},
      {"cagri", {"a3"}},
      {"  demir  ", {"a1"}},
      {"%", {"a5"}},              // the user's % is a percent sign, not "anything"
      {"_", {"a6"}},              // and _ an underscore, not "any one character"
      {"alt_cizgi", {"a6"}},      // not ALTXCIZGI
      {"%100", {"a5"}},
      {"ghost", {}},              // a person without a row matches no search
      {"\\", {}},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(as_set(page_uuids(searching(k.search))), k.found) << k.search;
    EXPECT_EQ(total(searching(k.search)), static_cast<std::int64_t>(k.found.size())) << k.search;
  }
  // Blanks only add no term: every row counts, the one without a person too.
  EXPECT_EQ(total(searching("   ")), 8);
  EXPECT_EQ(total({}), 8);
}

TEST_F(Activities, EachFilterMemberNarrowsTheList) {
  person("s", "Öğrenci", 1);
  person("e", "Eğitmen", 2);
  activity("a1", "s", "entry", "2026-03-04T08:00:00+03:00");
  activity("a2", "s", "exit", "2026-03-05T09:00:00+03:00", 1);
  activity("a3", "e", "entry", "2026-03-05T10:00:00+03:00");
  activity("a4", "e", "exit", "2026-03-06T11:00:00+03:00");
  orphan_activity("a5", "ghost", "2026-03-05T12:00:00+03:00");

  auto with = [](auto set) {
    ActivityQueryFilter f;
    set(f);
    return f;
  };
  struct Case {
    ActivityQueryFilter filter;
    std::vector<std::string> found;  // newest first
  };
  const std::vector<Case> cases = {
      {{}, {"a4", "a5", "a3", "a2", "a1"}},
      {with([](auto& f) { f.activity_type = ActivityType::exit; }), {"a4", "a2"}},
      {with([](auto& f) { f.individual_type = 2; }), {"a4", "a3"}},
      {with([](auto& f) { f.start_date = "2026-03-05"; }), {"a4", "a5", "a3", "a2"}},
      {with([](auto& f) { f.end_date = "2026-03-05T10:00:00+03:00"; }), {"a3", "a2", "a1"}},
      {with([](auto& f) { f.individual_uuid = "s"; }), {"a2", "a1"}},
      {with([](auto& f) { f.is_matched_manually = true; }), {"a2"}},
      {with([](auto& f) { f.is_matched_manually = false; }), {"a4", "a5", "a3", "a1"}},
      {with([](auto& f) {
         f.start_date = "2026-03-05";
         f.end_date = "2026-03-05~";
         f.activity_type = ActivityType::entry;
       }),
       {"a5", "a3"}},
  };
  for (std::size_t k = 0; k < cases.size(); ++k) {
    EXPECT_EQ(page_uuids(cases[k].filter), cases[k].found) << "case " << k;
    EXPECT_EQ(total(cases[k].filter), static_cast<std::int64_t>(cases[k].found.size())) << "case " << k;
  }
}

TEST_F(Activities, PagesAndPageSizesAreClamped) {
  person("p", "P");
  {
    auto tx = test::value_or_fail(db::Transaction::immediate(c()));
    for (int i = 0; i < 5001; ++i) {
      char time[40];
      std::snprintf(time, sizeof time, "2026-03-05T%02d:%02d:%02d+03:00", i / 3600, (i / 60) % 60, i % 60);
      activity("a" + std::to_string(i), "p", "entry", time);
    }
    ASSERT_TRUE(tx.commit());
  }
  EXPECT_EQ(page_uuids({}, 0, 3), page_uuids({}, 1, 3));
  EXPECT_EQ(page_uuids({}, 1, 3), (std::vector<std::string>{"a5000", "a4999", "a4998"}));
  EXPECT_EQ(page_uuids({}, 2, 3), (std::vector<std::string>{"a4997", "a4996", "a4995"}));
  EXPECT_EQ(page_uuids({}, 3, 0), (std::vector<std::string>{"a4998"}));  // size 0 is one row per page
  auto big = ok(db::query_activity_page(c(), {}, 1, 10000));
  EXPECT_EQ(big.items.size(), 5000u);
  EXPECT_EQ(big.total, 5001);
  EXPECT_EQ(ok(db::query_activity_page(c(), {}, 2, 10000)).items.size(), 1u);
  EXPECT_TRUE(ok(db::query_activity_page(c(), {}, 4'000'000'000u, 5000)).items.empty());

  // A search that matches nearly every row pages along the time index; the rows are the same.
  std::vector<std::string> searched;
  auto statements = trace_statements([&] { searched = page_uuids(searching("P"), 2, 3); });
  EXPECT_EQ(searched, page_uuids({}, 2, 3));
  EXPECT_TRUE(std::any_of(statements.begin(), statements.end(),
                          [](auto& sql) { return sql.find("+a.individual_uuid IN") != std::string::npos; }));
  EXPECT_EQ(total(searching("P")), 5001);
}

TEST_F(Activities, ExportRowsCarryNamesAndKeepRowsWithoutPerson) {
  person("p", "P** Y**", 2);
  run("UPDATE individuals SET full_name_plain = 'Pelin Yıldız' WHERE uuid = 'p'");
  activity("a1", "p", "entry", "2026-03-05T08:00:00+03:00", 3);
  orphan_activity("a2", "ghost", "2026-03-05T09:00:00+03:00");
  activity("a3", "p", "exit", "2026-03-05T10:00:00+03:00");

  auto rows = test::value_or_fail(db::select_activity_export_rows(*pool_, {}));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (db::ActivityExportRow{"2026-03-05T10:00:00+03:00", "exit", "p", false, "P** Y**", "Pelin Yıldız",
                                            std::nullopt, 2}));
  EXPECT_EQ(rows[1], (db::ActivityExportRow{"2026-03-05T09:00:00+03:00", "entry", "ghost", false, std::nullopt,
                                            std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_TRUE(rows[2].is_matched_manually);
  EXPECT_EQ(test::value_or_fail(db::select_activity_export_rows(c(), searching("pelin"))).size(), 2u);
}

TEST_F(Activities, DayListHoldsOnlyThatDateNewestFirst) {
  person("p", "P");
  activity("before", "p", "exit", "2026-03-04T23:59:59+03:00");
  activity("morning", "p", "entry", "2026-03-05T08:00:00+03:00");
  activity("evening", "p", "exit", "2026-03-05T22:00:00+03:00");
  activity("after", "p", "entry", "2026-03-06T00:00:00+03:00");
  auto day = ok(db::select_activities_of_day(c(), std::chrono::year{2026} / 3 / 5));
  ASSERT_EQ(day.size(), 2u);
  EXPECT_EQ(day[0].uuid, "evening");
  EXPECT_EQ(day[1].uuid, "morning");
  EXPECT_TRUE(ok(db::select_activities_of_day(c(), std::chrono::year{2026} / 3 / 7)).empty());
}

TEST_F(Activities, PointsOfPeopleAndOfEverybody) {
  person("a", "A");
  person("b", "B");
  person("c", "C");
  activity("1", "a", "entry", "2026-03-05T08:00:00+03:00");
  activity("2", "b", "entry", "2026-03-05T07:00:00+03:00");
  activity("3", "c", "exit", "2026-03-05T09:00:00+03:00");
  activity("4", "a", "exit", "2026-03-05T10:00:00+03:00");
  activity("5", "a", "exit", "2026-03-06T10:00:00+03:00");

  const std::vector<std::string> people = {"a", "b", "a"};
  db::Result<std::vector<db::ActivityPoint>> points;
  auto statements = trace_statements(
      [&] { points = db::select_activities_for_people(c(), people, "2026-03-05T07:00:00+03:00", "2026-03-05T10:00:00+03:00"); });
  ASSERT_TRUE(points) << points.error();
  EXPECT_EQ(*points, (std::vector<db::ActivityPoint>{{"b", "entry", "2026-03-05T07:00:00+03:00"},
                                                     {"a", "entry", "2026-03-05T08:00:00+03:00"},
                                                     {"a", "exit", "2026-03-05T10:00:00+03:00"}}));
  ASSERT_EQ(statements.size(), 1u);
  EXPECT_EQ(statements[0],
            "SELECT individual_uuid, activity_type, activity_time\nFROM activities\nWHERE individual_uuid IN (?,?,?)\n"
            "AND activity_time BETWEEN ? AND ?\nORDER BY activity_time");

  auto everybody = test::value_or_fail(
      db::select_activities_between(*pool_, "2026-03-05T08:00:00+03:00", "2026-03-05T23:59:59+03:00"));
  ASSERT_EQ(everybody.size(), 3u);
  EXPECT_EQ(everybody[0].individual_uuid, "a");
  EXPECT_EQ(everybody[1].individual_uuid, "c");
  EXPECT_EQ(everybody[2].activity_time, "2026-03-05T10:00:00+03:00");
}

TEST_F(Activities, ListsLongerThanOneStatementAreCutIntoPieces) {
  std::vector<std::string> people, activity_ids;
  {
    auto tx = test::value_or_fail(db::Transaction::immediate(c()));
    for (int i = 0; i < 1203; ++i) {
      const auto u = "p" + std::to_string(i);
      person(u, "Kişi");
      char time[40];
      const int shuffled = i * 7919 % 3600;  // distinct times, not in insertion order
      std::snprintf(time, sizeof time, "2026-03-05T08:%02d:%02d+03:00", shuffled / 60, shuffled % 60);
      activity("act" + std::to_string(i), u, i % 2 ? "exit" : "entry", time);
      people.push_back(u);
      activity_ids.push_back("act" + std::to_string(i));
    }
    ASSERT_TRUE(tx.commit());
  }
  people.push_back("p0");  // a repeated person gives no repeated rows
  std::vector<db::ActivityPoint> points;
  auto statements = trace_statements([&] {
    points = test::value_or_fail(db::select_activities_for_people(c(), people, "2026-03-05", "2026-03-05~"));
  });
  EXPECT_EQ(statements.size(), 3u);
  ASSERT_EQ(points.size(), 1203u);
  EXPECT_TRUE(std::is_sorted(points.begin(), points.end(),
                             [](auto& x, auto& y) { return x.activity_time < y.activity_time; }));
  std::set<std::string> owners;
  for (auto& p : points) owners.insert(p.individual_uuid);
  EXPECT_EQ(owners.size(), 1203u);

  // Stored and unknown uuids mixed, over three statements.
  std::vector<std::string> asked;
  for (int i = 0; i < 1203; i += 2) asked.push_back(activity_ids[static_cast<std::size_t>(i)]);
  for (int i = 0; i < 700; ++i) asked.push_back("unknown" + std::to_string(i));
  auto known = test::value_or_fail(db::select_known_activity_uuids(*pool_, asked));
  EXPECT_EQ(known.size(), 602u);
  EXPECT_TRUE(known.contains("act0"));
  EXPECT_TRUE(known.contains("act1202"));
  EXPECT_FALSE(known.contains("act1"));
  EXPECT_FALSE(known.contains("unknown0"));
}

TEST_F(Activities, EmptyListsReturnAtOnceWithoutAConnection) {
  auto held = test::value_or_fail(pool_->acquire());  // the pool has no free connection now
  EXPECT_TRUE(test::value_or_fail(db::select_activities_for_people(*pool_, {}, "a", "b")).empty());
  EXPECT_TRUE(test::value_or_fail(db::select_known_activity_uuids(*pool_, {})).empty());
  const std::vector<std::string> one = {"x"};
  auto known = db::select_known_activity_uuids(*pool_, one);
  ASSERT_FALSE(known);
  EXPECT_EQ(known.error(), db::kPoolTimedOut);
}

TEST_F(Activities, PresenceSpansPerPersonOfADate) {
  person("s", "Öğrenci", 1);
  person("e", "Eğitmen", 2);
  person("only_entry", "Tek giriş", 1);
  activity("1", "s", "entry", "2026-03-05T08:00:00+03:00");
  activity("2", "s", "exit", "2026-03-05T12:00:00+03:00");
  activity("3", "s", "entry", "2026-03-05T13:00:00+03:00");
  activity("4", "s", "exit", "2026-03-06T08:00:00+03:00");
  activity("5", "e", "exit", "2026-03-05T09:30:00+03:00");
  activity("6", "only_entry", "entry", "2026-03-05T10:00:00+03:00");
  orphan_activity("7", "ghost", "2026-03-05T11:00:00+03:00");

  auto spans = test::value_or_fail(db::select_presence_spans(*pool_, std::chrono::year{2026} / 3 / 5, std::nullopt));
  std::sort(spans.begin(), spans.end(), [](auto& x, auto& y) { return x.uuid < y.uuid; });
  EXPECT_EQ(spans, (std::vector<db::PresenceSpanRow>{
                       {"e", "2026-03-05T09:30:00+03:00", "2026-03-05T09:30:00+03:00", "2026-03-05T09:30:00+03:00"},
                       {"only_entry", "2026-03-05T10:00:00+03:00", "2026-03-05T10:00:00+03:00", std::nullopt},
                       {"s", "2026-03-05T08:00:00+03:00", "2026-03-05T13:00:00+03:00", "2026-03-05T12:00:00+03:00"}}));

  auto educators = test::value_or_fail(db::select_presence_spans(c(), std::chrono::year{2026} / 3 / 5, 2));
  ASSERT_EQ(educators.size(), 1u);
  EXPECT_EQ(educators[0].uuid, "e");
  EXPECT_TRUE(test::value_or_fail(db::select_presence_spans(c(), std::chrono::year{2026} / 3 / 7, 1)).empty());
}

TEST(ParseActivityTimes, KeepsRfc3339TimesInOrderAndDropsTheRest) {
  auto parsed = db::parse_activity_times({{"a", "2026-03-05T08:00:00+03:00"},
                                          {"b", "08:00"},
                                          {"c", "2026-03-05 08:00:00+03:00"},
                                          {"d", "2026-03-05 08:00:00"},
                                          {"e", "2026-03-05t05:00:00.5z"}});
  ASSERT_EQ(parsed.size(), 3u);
  EXPECT_EQ(parsed[0].first, "a");
  EXPECT_EQ(parsed[1].first, "c");
  EXPECT_EQ(parsed[2].first, "e");
  EXPECT_EQ(parsed[0].second.instant, parsed[1].second.instant);
  EXPECT_EQ(parsed[0].second.offset, std::chrono::minutes(180));
  EXPECT_EQ(parsed[2].second.instant - parsed[0].second.instant, std::chrono::milliseconds(500));
}
