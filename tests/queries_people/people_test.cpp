// People queries on a real encrypted database.
#include "db/queries/people.hpp"
#include "fixture.hpp"

#include <algorithm>

using namespace quorel;
using db::Individual;
using db::IndividualSource;
using db::ReturnServiceMode;
using test::ok;

namespace {

class People : public test::QueriesDb {};

std::vector<std::string> uuids_of(const std::vector<db::IndividualIdentityRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.uuid);
  return out;
}

Individual zuv_person(std::string uuid, std::string name) {
  Individual p;
  p.uuid = std::move(uuid);
  p.full_name = std::move(name);
  p.identity_number = "1*******01";
  p.individual_type = 1;
  return p;
}

}  // namespace

TEST_F(People, ReadsEveryColumnOfEveryPersonDeletedAndMergedIncluded) {
  run("INSERT INTO individuals (uuid, full_name, full_name_plain, full_name_masked_override, identity_number, "
      "identity_number_plain, identity_number_masked_override, individual_type, source, deleted_at, merged_into_uuid, "
      "merged_at, visible_weekdays, show_in_planning, sort_order, default_lesson_kind_id, service_id, service_note, "
      "return_service_mode, return_service_id, return_note) VALUES ('u1', 'A** B**', 'Ayşe Bal', 'A. B.', '1*****', "
      "'12345678901', '1** 01', 2, 'local', '2026-01-01 10:00:00', 'u2', '2026-01-02 10:00:00', 31, 0, 4, 3, 9, "
      "'kapıda', 'other', 11, 'arka kapı')");
  person("u2", "Mehmet", std::nullopt);

  auto all = db::select_all_individuals(*pool_);
  ASSERT_TRUE(all) << all.error().to_string();
  ASSERT_EQ(all->size(), 2u);
  Individual want;
  want.uuid = "u1";
  want.full_name = "A** B**";
  want.full_name_plain = "Ayşe Bal";
  want.full_name_masked_override = "A. B.";
  want.identity_number = "1*****";
  want.identity_number_plain = "12345678901";
  want.identity_number_masked_override = "1** 01";
  want.individual_type = 2;
  want.source = IndividualSource::local;
  want.deleted_at = "2026-01-01 10:00:00";
  want.merged_into_uuid = "u2";
  want.merged_at = "2026-01-02 10:00:00";
  want.visible_weekdays = 31;
  want.show_in_planning = false;
  want.sort_order = 4;
  want.default_lesson_kind_id = 3;
  want.service_id = 9;
  want.service_note = "kapıda";
  want.return_service_mode = ReturnServiceMode::other;
  want.return_service_id = 11;
  want.return_note = "arka kapı";
  const auto& got = (*all)[0].uuid == "u1" ? (*all)[0] : (*all)[1];
  EXPECT_EQ(got, want);

  Individual defaults;
  defaults.uuid = "u2";
  defaults.full_name = "Mehmet";
  const auto& other = (*all)[0].uuid == "u2" ? (*all)[0] : (*all)[1];
  EXPECT_EQ(other, defaults);
}

TEST_F(People, ReturnServiceModeReadsUnknownTextsAsSame) {
  const std::vector<std::pair<std::string, ReturnServiceMode>> cases = {
      {"none", ReturnServiceMode::none}, {"other", ReturnServiceMode::other},
      {"same", ReturnServiceMode::same}, {"bilinmiyor", ReturnServiceMode::same}};
  for (const auto& [text, mode] : cases) {
    run("DELETE FROM individuals");
    person("p", "P");
    run("UPDATE individuals SET return_service_mode = ?1", text);
    auto all = db::select_all_individuals(c());
    ASSERT_TRUE(all) << text;
    EXPECT_EQ(all->at(0).return_service_mode, mode) << text;
  }
}

TEST_F(People, UnknownSourceFailsTheWholeListWithItsText) {
  person("a", "A");
  person("b", "B", 1, "ldap");
  person("c", "C");
  auto all = db::select_all_individuals(c());
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().kind, db::DbError::Kind::invalid_data);
  EXPECT_EQ(all.error().to_string(), "invalid data: unknown individual source: ldap");
}

TEST_F(People, DamagedValuesAreQueryErrorsNotCrashes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"UPDATE individuals SET visible_weekdays = 'her gün'", "column visible_weekdays: expected integer, found text"},
      {"UPDATE individuals SET full_name = X'4142'", "column full_name: expected text, found blob"},
      {"UPDATE individuals SET individual_type = 1099511627776", "column individual_type: out of range of a 32-bit integer"},
      {"UPDATE individuals SET identity_number_plain = CAST(X'C328' AS TEXT)", "column identity_number_plain: text is not valid UTF-8"},
      {"UPDATE individuals SET show_in_planning = 0.5", "column show_in_planning: expected integer, found real"},
      {"UPDATE individuals SET source = X'7A7576'", "column source: expected text, found blob"},
  };
  for (const auto& [damage, text] : cases) {
    run("DELETE FROM individuals");
    person("p", "P", 2);
    exec(damage);
    auto all = db::select_all_individuals(c());
    ASSERT_FALSE(all) << damage;
    EXPECT_EQ(all.error().kind, db::DbError::Kind::query) << damage;
    EXPECT_EQ(all.error().text, text);
    // The plain readers report the same fault as their error text.
    if (damage.find("identity_number_plain") != std::string::npos || damage.find("individual_type") != std::string::npos) {
      auto live = db::select_live_individuals(c());
      ASSERT_FALSE(live) << damage;
      EXPECT_EQ(live.error(), text);
    }
  }
}

TEST_F(People, LiveSplitKeepsEducatorsAndStudentsOfLivePeopleOnly) {
  person("e1", "Eğitmen 1", 2);
  person("s1", "Öğrenci 1", 1);
  person("n1", "Tipsiz", std::nullopt);
  person("x1", "Üçüncü tip", 3);
  person("s2", "Öğrenci 2", 1);
  person("d1", "Silinmiş", 1);
  person("m1", "Birleşmiş", 2);
  person("e2", "Eğitmen 2", 2, "local");
  run("UPDATE individuals SET deleted_at = '2026-01-01' WHERE uuid = 'd1'");
  run("UPDATE individuals SET merged_into_uuid = 'e1' WHERE uuid = 'm1'");
  run("UPDATE individuals SET full_name_plain = 'Ali Veli', identity_number = '1**', identity_number_plain = '111' "
      "WHERE uuid = 's2'");

  auto live = db::select_live_individuals(*pool_);
  ASSERT_TRUE(live) << live.error();
  auto educators = uuids_of(live->educators), students = uuids_of(live->students);
  std::sort(educators.begin(), educators.end());
  std::sort(students.begin(), students.end());
  EXPECT_EQ(educators, (std::vector<std::string>{"e1", "e2"}));
  EXPECT_EQ(students, (std::vector<std::string>{"s1", "s2"}));
  auto s2 = std::find_if(live->students.begin(), live->students.end(), [](auto& r) { return r.uuid == "s2"; });
  EXPECT_EQ(*s2, (db::IndividualIdentityRow{"s2", "Öğrenci 2", "Ali Veli", "1**", "111", 1}));
}

TEST_F(People, NameLookups) {
  person("plain", "P** Z**");
  run("UPDATE individuals SET full_name_plain = 'Pınar Zorlu', full_name_masked_override = 'P. Z.' WHERE uuid = 'plain'");
  person("empty_plain", "E** K**");
  run("UPDATE individuals SET full_name_plain = '', full_name_masked_override = 'E. K.' WHERE uuid = 'empty_plain'");
  person("bare", "B** A**");
  person("empty_both", "Ç** D**");
  run("UPDATE individuals SET full_name_plain = '', full_name_masked_override = '' WHERE uuid = 'empty_both'");

  struct Case {
    std::string uuid, display, masked;
  };
  const std::vector<Case> cases = {{"plain", "Pınar Zorlu", "P. Z."},
                                   {"empty_plain", "E. K.", "E. K."},
                                   {"bare", "B** A**", "B** A**"},
                                   {"empty_both", "Ç** D**", "Ç** D**"},
                                   {"nobody", "\u2014", "\u2014"}};
  for (const auto& k : cases) {
    auto display = db::select_display_names(*pool_, k.uuid);
    ASSERT_TRUE(display) << display.error();
    EXPECT_EQ(*display, k.display) << k.uuid;
    auto masked = db::select_masked_name(c(), k.uuid);
    ASSERT_TRUE(masked) << masked.error();
    EXPECT_EQ(*masked, k.masked) << k.uuid;
  }
  EXPECT_EQ(test::value_or_fail(db::select_individual_full_name(*pool_, "bare")), std::optional<std::string>("B** A**"));
  EXPECT_EQ(test::value_or_fail(db::select_individual_full_name(c(), "nobody")), std::nullopt);
}

TEST_F(People, UpsertOf51PeopleRunsBatchesOf50And1InOneTransaction) {
  std::vector<Individual> people;
  for (int i = 0; i < 51; ++i) people.push_back(zuv_person("z" + std::to_string(i), "Kişi " + std::to_string(i)));
  db::Result<std::uint64_t> n;
  auto statements = trace_statements([&] { n = db::upsert_zuv_individuals(c(), people); });
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 51u);
  ASSERT_EQ(statements.size(), 4u);
  EXPECT_EQ(statements[0], "BEGIN");
  EXPECT_EQ(statements[3], "COMMIT");
  auto groups = [](const std::string& sql) { return std::count(sql.begin(), sql.end(), '?') / 8; };
  EXPECT_EQ(groups(statements[1]), 50);
  EXPECT_EQ(groups(statements[2]), 1);
  EXPECT_TRUE(statements[1].starts_with(
      "INSERT INTO individuals (uuid, full_name, identity_number, individual_type, visible_weekdays, show_in_planning, "
      "sort_order, source) VALUES (?, ?, ?, ?, ?, ?, ?, ?), (?"));
  EXPECT_TRUE(statements[2].ends_with("WHERE individuals.source = 'zuv'"));
  EXPECT_EQ(scalar("SELECT count(*) FROM individuals WHERE source = 'zuv' AND individual_type = 1"), 51);
  EXPECT_EQ(scalar("SELECT count(*) FROM individuals WHERE uuid = 'z50' AND full_name = 'Kişi 50'"), 1);
}

TEST_F(People, UpsertRefreshesZuvPeopleKeepsTheirSettingsAndNeverTouchesLocalPeople) {
  person("zuv1", "Eski Ad");
  run("UPDATE individuals SET visible_weekdays = 3, show_in_planning = 0, sort_order = 7, full_name_plain = 'Gerçek', "
      "updated_at = '2000-01-01 00:00:00' WHERE uuid = 'zuv1'");
  person("loc1", "Yerel Kişi", 2, "local");

  auto renamed = zuv_person("zuv1", "Yeni Ad");
  renamed.individual_type = 2;
  renamed.visible_weekdays = 127;
  renamed.show_in_planning = true;
  renamed.sort_order = 1;
  auto clash = zuv_person("loc1", "Sunucudaki Ad");
  auto fresh = zuv_person("new1", "Yeni Kişi");
  fresh.visible_weekdays = 5;
  fresh.show_in_planning = false;
  fresh.sort_order = 2;
  fresh.identity_number.reset();
  fresh.individual_type.reset();
  const std::vector<Individual> people = {renamed, clash, fresh};

  auto n = db::upsert_zuv_individuals(*pool_, people);
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 2u);  // the local person does not count

  auto all = ok(db::select_all_individuals(c()));
  auto find = [&](const std::string& u) { return *std::find_if(all.begin(), all.end(), [&](auto& p) { return p.uuid == u; }); };
  auto z = find("zuv1");
  EXPECT_EQ(z.full_name, "Yeni Ad");
  EXPECT_EQ(z.individual_type, 2);
  EXPECT_EQ(z.visible_weekdays, 3);
  EXPECT_FALSE(z.show_in_planning);
  EXPECT_EQ(z.sort_order, 7);
  EXPECT_EQ(z.full_name_plain, "Gerçek");
  EXPECT_EQ(scalar("SELECT updated_at > '2000-01-01 00:00:00' FROM individuals WHERE uuid = 'zuv1'"), 1);

  auto l = find("loc1");
  EXPECT_EQ(l.full_name, "Yerel Kişi");
  EXPECT_EQ(l.source, IndividualSource::local);
  EXPECT_EQ(l.individual_type, 2);

  auto f = find("new1");
  EXPECT_EQ(f.source, IndividualSource::zuv);
  EXPECT_EQ(f.visible_weekdays, 5);
  EXPECT_FALSE(f.show_in_planning);
  EXPECT_EQ(f.sort_order, 2);
  EXPECT_EQ(f.identity_number, std::nullopt);
  EXPECT_EQ(f.individual_type, std::nullopt);
}

TEST_F(People, AFailedBatchKeepsNoPersonOfTheCall) {
  exec("CREATE TEMP TRIGGER refuse_bad BEFORE INSERT ON individuals WHEN NEW.uuid = 'bad' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  std::vector<Individual> people;
  for (int i = 0; i < 50; ++i) people.push_back(zuv_person("ok" + std::to_string(i), "Kişi"));
  people.push_back(zuv_person("bad", "Kötü"));
  auto n = db::upsert_zuv_individuals(c(), people);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error(), "refused");
  EXPECT_EQ(scalar("SELECT count(*) FROM individuals"), 0);
  EXPECT_TRUE(c().autocommit());  // rolled back, the connection is clean
}

TEST_F(People, EmptyUpsertTouchesNoConnection) {
  auto held = test::value_or_fail(pool_->acquire());  // the pool has no free connection now
  EXPECT_EQ(test::value_or_fail(db::upsert_zuv_individuals(*pool_, {})), 0u);
  // A call that needs the database does notice the exhausted pool.
  const std::vector<Individual> one = {zuv_person("a", "A")};
  auto n = db::upsert_zuv_individuals(*pool_, one);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error(), db::kPoolTimedOut);
  auto all = db::select_all_individuals(*pool_);
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().to_string(), "query: " + std::string(db::kPoolTimedOut));
}

TEST(CollectUnseenCandidatePairs, KeepsOnlyPairsOfTheSetInTheirOrder) {
  struct Candidate {
    std::string a, b;
    int id;
  };
  auto pair_of = [](const Candidate& c) { return std::pair(c.a, c.b); };
  const std::vector<Candidate> all = {{"a", "b", 1}, {"a", "c", 2}, {"b", "c", 3}, {"c", "d", 4}};
  EXPECT_TRUE(db::collect_unseen_candidate_pairs(all, {}, pair_of).empty());
  auto kept = db::collect_unseen_candidate_pairs(all, {{"c", "d"}, {"a", "b"}, {"x", "y"}, {"c", "b"}}, pair_of);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].id, 1);
  EXPECT_EQ(kept[1].id, 4);
}
