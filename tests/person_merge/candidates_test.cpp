// The candidate refresh on a real database file: the pairs it finds against a plain walk over all
// pairs, the decisions it keeps, its rollback, the list and the count.
#include "db/queries/people.hpp"
#include "merge/candidates.hpp"
#include "people/names.hpp"
#include "support/db.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <thread>

namespace quorel::test {
namespace {

using merge::MergeEvidence;

class MergeCandidates : public ::testing::Test {
 protected:
  void SetUp() override { pool = open_migrated_pool(dir_ / "quorel.db"); }

  template <class... A>
  void run(std::string_view sql, const A&... args) {
    auto conn = value_or_fail(pool->acquire());
    auto r = conn->execute(sql, args...);
    ASSERT_TRUE(r) << r.error() << "\n" << sql;
  }
  void person(const std::string& uuid, const std::string& source, const std::string& full_name,
              std::optional<std::string> plain, std::optional<std::string> masked_tc, std::optional<std::string> tc,
              std::optional<int> type) {
    run("INSERT INTO individuals (uuid, source, full_name, full_name_plain, identity_number, identity_number_plain,"
        " individual_type) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
        uuid, source, full_name, plain, masked_tc, tc, type);
  }
  // Every candidate row as "a|b|evidence|status|decided_at".
  std::vector<std::string> rows() {
    auto conn = value_or_fail(pool->acquire());
    std::vector<std::string> out;
    auto r = conn->for_each(
        "SELECT person_a_uuid || '|' || person_b_uuid || '|' || evidence || '|' || status || '|' ||"
        " COALESCE(decided_at, '-') FROM person_merge_candidates ORDER BY person_a_uuid, person_b_uuid",
        [&out](const db::Statement& st) { out.push_back(st.column_text(0)); });
    EXPECT_TRUE(r) << r.error();
    return out;
  }
  template <class T>
  T value(std::string_view sql) {
    auto conn = value_or_fail(pool->acquire());
    return value_or_fail(conn->query_value<T>(sql)).value();
  }

  TempDir dir_;
  std::shared_ptr<db::Pool> pool;
};

// The plain walk the refresh must agree with.
std::vector<merge::DetectedPair> all_pairs(const std::vector<merge::MergePerson>& people) {
  std::vector<merge::DetectedPair> out;
  for (std::size_t i = 0; i < people.size(); ++i) {
    for (std::size_t j = i + 1; j < people.size(); ++j) {
      auto e = merge::classify_merge_evidence(people[i], people[j]);
      if (!e) continue;
      auto [a, b] = merge::order_pair_by_uuid(people[i], people[j]);
      out.push_back({a.uuid, b.uuid, *e, merge::merge_evidence_fingerprint(a, b, *e)});
    }
  }
  return out;
}

TEST_F(MergeCandidates, GroupedSearchFindsWhatTheAllPairsWalkFinds) {
  const char* first[] = {"Ahmet", "Ayşe", "Çiğdem", "İsmail", "Işık", "Öykü", "Ümit", "Şule", "Ali", "Can"};
  const char* last[] = {"Yılmaz", "Kaya", "Demir", "Şahin", "Çelik", "Öztürk", "Ak", "Doğan"};
  auto mask = [](const std::string& s, std::mt19937& rng) {
    // Hides characters of a UTF-8 text at random, keeping blanks.
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
      std::size_t n = 1;
      const auto c = static_cast<unsigned char>(s[i]);
      if (c >= 0xf0) n = 4; else if (c >= 0xe0) n = 3; else if (c >= 0xc0) n = 2;
      if (s[i] != ' ' && rng() % 3 == 0) out += '*'; else out += s.substr(i, n);
      i += n;
    }
    return out;
  };
  for (unsigned seed : {1u, 2u, 3u}) {
    run("DELETE FROM person_merge_candidates");
    run("DELETE FROM individuals");
    std::mt19937 rng(seed);
    const std::string tcs[] = {"12345678901", "12345678902", "98765432109", "11122233344"};
    for (int k = 0; k < 160; ++k) {
      const std::string name = std::string(first[rng() % 4]) + " " + last[rng() % 3];
      std::optional<int> type = rng() % 9 == 0 ? std::nullopt : std::optional<int>(1 + rng() % 2);
      const std::string tc = tcs[rng() % 4];
      const std::string uuid = (rng() % 2 ? "local:" : "") + std::to_string(rng() % 100000) + "-" + std::to_string(k);
      if (k % 3 == 0) {
        std::optional<std::string> masked_tc;
        if (rng() % 2) masked_tc = tc.substr(0, 4 + rng() % 2) + "*****" + tc.substr(9);
        std::optional<std::string> plain;
        if (rng() % 5 == 0) plain = name;
        person(uuid, "zuv", mask(name, rng), plain, masked_tc, rng() % 7 == 0 ? std::optional(tc) : std::nullopt,
               type);
      } else {
        std::optional<std::string> plain_tc;
        if (rng() % 3 == 0) plain_tc = rng() % 2 ? tc : tc.substr(0, 3) + " " + tc.substr(3);
        person(uuid, "local", "x", rng() % 4 ? std::optional(name) : std::optional<std::string>(" "), std::nullopt,
               plain_tc, type);
      }
      if (rng() % 10 == 0) run("UPDATE individuals SET deleted_at = '2026-01-01' WHERE uuid = ?", uuid);
    }
    run("UPDATE individuals SET merged_into_uuid = 'gone' WHERE rowid % 17 = 0");
    auto people = value_or_fail(merge::load_unmerged_merge_people(*pool));
    const auto expected = all_pairs(people);
    std::set<MergeEvidence> kinds;
    for (const auto& p : expected) kinds.insert(p.evidence);
    EXPECT_EQ(kinds.size(), 4u) << "the population should give every kind, seed " << seed;
    EXPECT_EQ(merge::collect_candidate_pairs(people), expected) << "seed " << seed;

    // Dismissed and merged rows among them keep their decisions through a refresh.
    ASSERT_FALSE(expected.empty());
    value_or_fail(merge::refresh_merge_candidates(*pool));
    run("UPDATE person_merge_candidates SET status = 'dismissed', decided_at = 'd' WHERE rowid % 5 = 0");
    run("UPDATE person_merge_candidates SET status = 'merged', decided_at = 'm' WHERE rowid % 5 = 1");
    const auto before = rows();
    const auto pending = value_or_fail(merge::refresh_merge_candidates(*pool));
    EXPECT_EQ(rows(), before);
    EXPECT_EQ(pending, value<std::int64_t>("SELECT COUNT(*) FROM person_merge_candidates WHERE status = 'pending'"));
  }
}

TEST_F(MergeCandidates, RefreshKeepsDecisionsUnlessTheEvidenceChanged) {
  person("l1", "local", "A***t", "Ahmet Kaya", std::nullopt, std::nullopt, 1);
  person("z1", "zuv", "Ah**t K*ya", std::nullopt, std::nullopt, std::nullopt, 1);
  person("l2", "local", "x", "Ayşe Demir", std::nullopt, std::nullopt, 1);
  person("z2", "zuv", "Ay*e De**r", std::nullopt, std::nullopt, std::nullopt, 1);
  person("l3", "local", "x", "Ali Ak", std::nullopt, "12345678901", 2);
  person("l4", "local", "x", "Veli Ak", std::nullopt, "123-456-789 01", 1);
  person("z3", "zuv", "Can Ça*", std::nullopt, std::nullopt, std::nullopt, 1);
  person("l5", "local", "x", "Can Çak", std::nullopt, std::nullopt, 1);

  EXPECT_EQ(value_or_fail(merge::refresh_merge_candidates(*pool)), 4u);
  EXPECT_EQ(rows(), (std::vector<std::string>{"l1|z1|masked_name_only|pending|-", "l2|z2|masked_name_only|pending|-",
                                              "l3|l4|role_conflict|pending|-", "l5|z3|masked_name_only|pending|-"}));
  const auto first_run = value<std::string>("SELECT last_seen_sync_run FROM person_merge_candidates LIMIT 1");
  run("UPDATE person_merge_candidates SET detected_at = '2000-01-01', surfaced_at = 's' WHERE person_a_uuid = 'l5'");
  run("UPDATE person_merge_candidates SET status = 'dismissed', decided_at = 'd1' WHERE person_a_uuid IN ('l1', 'l2')");
  run("UPDATE person_merge_candidates SET status = 'merged', decided_at = 'm1' WHERE person_a_uuid = 'l3'");
  // l2's name changes (its fingerprint with it); l5 no longer matches.
  run("UPDATE individuals SET full_name_plain = 'Ayşe  Demir' WHERE uuid = 'l2'");
  run("UPDATE individuals SET full_name_plain = 'Can Çok' WHERE uuid = 'l5'");

  EXPECT_EQ(value_or_fail(merge::refresh_merge_candidates(*pool)), 1u);
  EXPECT_EQ(rows(), (std::vector<std::string>{"l1|z1|masked_name_only|dismissed|d1",
                                              "l2|z2|masked_name_only|pending|-", "l3|l4|role_conflict|merged|m1",
                                              "l5|z3|masked_name_only|stale|-"}));
  // Only the rewritten row (l2, new evidence) carries the new run; the unchanged dismissed and
  // merged rows were not written.
  EXPECT_NE(value<std::string>("SELECT last_seen_sync_run FROM person_merge_candidates WHERE person_a_uuid = 'l2'"),
            first_run);
  EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM person_merge_candidates"
                                " WHERE person_a_uuid IN ('l1', 'l3') AND last_seen_sync_run = '" + first_run + "'"),
            2);

  // Found again: pending, with its first detected_at and surfaced_at kept.
  run("UPDATE individuals SET full_name_plain = 'Can Çak' WHERE uuid = 'l5'");
  EXPECT_EQ(value_or_fail(merge::refresh_merge_candidates(*pool)), 2u);
  EXPECT_EQ(value<std::string>("SELECT status || detected_at || surfaced_at FROM person_merge_candidates"
                               " WHERE person_a_uuid = 'l5'"),
            "pending2000-01-01s");

  // A merged person's candidates are neither counted nor listed, even before a refresh.
  run("UPDATE individuals SET merged_into_uuid = 'z1' WHERE uuid = 'l5'");
  EXPECT_EQ(value_or_fail(merge::count_pending_merge_candidates(*pool)), 1u);
  auto listed = value_or_fail(merge::list_pending_merge_candidates(*pool));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].person_a.uuid, "l2");
  EXPECT_EQ(listed[0].person_a.display_name, "Ayşe  Demir");
  EXPECT_TRUE(listed[0].merge_allowed);
}

TEST_F(MergeCandidates, ListOrdersByEvidenceThenDetectionAndRefusesUnknownEvidence) {
  for (const char* u : {"a", "b", "c", "d", "e", "f"}) person(u, "local", std::string("N") + u, std::nullopt,
                                                                 std::nullopt, std::nullopt, 1);
  run("INSERT INTO person_merge_candidates (person_a_uuid, person_b_uuid, evidence, evidence_fingerprint, detected_at)"
      " VALUES ('a','b','masked_name_only','f','2'), ('c','d','role_conflict','f','1'),"
      " ('a','c','plain_tc_exact','f','3'), ('e','f','masked_name_only','f','1')");
  auto listed = value_or_fail(merge::list_pending_merge_candidates(*pool));
  std::vector<std::string> order;
  for (const auto& c : listed) order.push_back(c.person_a.uuid + c.person_b.uuid + (c.merge_allowed ? "+" : "-"));
  EXPECT_EQ(order, (std::vector<std::string>{"ac+", "ef+", "ab+", "cd-"}));

  run("INSERT INTO person_merge_candidates (person_a_uuid, person_b_uuid, evidence, evidence_fingerprint)"
      " VALUES ('b','c','Masked_name_only','f')");
  EXPECT_EQ(merge::list_pending_merge_candidates(*pool).error(), "merge_candidate_invalid_evidence");
  EXPECT_EQ(value_or_fail(merge::count_pending_merge_candidates(*pool)), 5u);
}

TEST_F(MergeCandidates, AFailedUpsertLeavesTheTableAsItWas) {
  person("l1", "local", "x", "Ahmet Kaya", std::nullopt, std::nullopt, 1);
  person("z1", "zuv", "Ah**t K*ya", std::nullopt, std::nullopt, std::nullopt, 1);
  person("l2", "local", "x", "Ali Ak", std::nullopt, std::nullopt, 1);
  run("INSERT INTO person_merge_candidates (person_a_uuid, person_b_uuid, evidence, evidence_fingerprint)"
      " VALUES ('l2','z9','masked_name_only','f')");
  const auto before = rows();
  run("CREATE TRIGGER no_insert BEFORE INSERT ON person_merge_candidates BEGIN SELECT RAISE(ABORT, 'no'); END");
  EXPECT_EQ(merge::refresh_merge_candidates(*pool).error(), "no");
  EXPECT_EQ(rows(), before);
  run("DROP TRIGGER no_insert");
  EXPECT_EQ(value_or_fail(merge::refresh_merge_candidates(*pool)), 1u);
  EXPECT_EQ(rows(), (std::vector<std::string>{"l1|z1|masked_name_only|pending|-", "l2|z9|masked_name_only|stale|-"}));
}

// The refresh as first built, kept as the reference: every pending row turned stale, then every
// pair of the all-pairs walk upserted, all in one transaction.
void reference_refresh(db::Pool& pool) {
  auto conn = value_or_fail(pool.acquire());
  auto tx = value_or_fail(db::Transaction::immediate(*conn));
  const auto pairs = all_pairs(value_or_fail(merge::load_unmerged_merge_people(*conn)));
  value_or_fail(conn->execute("UPDATE person_merge_candidates SET status = 'stale' WHERE status = 'pending'"));
  for (const auto& p : pairs) {
    value_or_fail(conn->execute(
        "INSERT INTO person_merge_candidates (person_a_uuid, person_b_uuid, evidence, evidence_fingerprint, status,"
        " detected_at, decided_at, last_seen_sync_run) VALUES (?1, ?2, ?3, ?4, 'pending', datetime('now'), NULL, 'ref')"
        " ON CONFLICT(person_a_uuid, person_b_uuid) DO UPDATE SET"
        " status = CASE WHEN person_merge_candidates.status = 'merged' THEN 'merged'"
        "  WHEN person_merge_candidates.status = 'dismissed'"
        "   AND person_merge_candidates.evidence_fingerprint = excluded.evidence_fingerprint THEN 'dismissed'"
        "  ELSE 'pending' END,"
        " decided_at = CASE WHEN person_merge_candidates.status = 'merged' THEN person_merge_candidates.decided_at"
        "  WHEN person_merge_candidates.status = 'dismissed'"
        "   AND person_merge_candidates.evidence_fingerprint = excluded.evidence_fingerprint"
        "   THEN person_merge_candidates.decided_at ELSE NULL END,"
        " evidence = excluded.evidence, evidence_fingerprint = excluded.evidence_fingerprint,"
        " last_seen_sync_run = excluded.last_seen_sync_run",
        p.person_a_uuid, p.person_b_uuid, std::string(merge::merge_evidence_text(p.evidence)), p.fingerprint));
  }
  auto committed = tx.commit();
  ASSERT_TRUE(committed) << committed.error();
}

// Every candidate row as text; `whole` adds the columns a write leaves its mark in, `placed`
// the row's place in the table (new rows are added in the order the pairs are met).
std::vector<std::string> candidate_rows(db::Pool& pool, bool whole, bool placed = false) {
  auto conn = value_or_fail(pool.acquire());
  std::vector<std::string> out;
  auto walked = conn->for_each(
      std::string("SELECT person_a_uuid || '|' || person_b_uuid || '|' || evidence || '|' || evidence_fingerprint"
                  " || '|' || status || '|' || COALESCE(decided_at, '-')") +
          (whole ? " || '|' || detected_at || '|' || COALESCE(last_seen_sync_run, '-') || '|' || rowid" : "") +
          (placed ? " || '|' || rowid" : "") + " FROM person_merge_candidates ORDER BY person_a_uuid, person_b_uuid",
      [&out](const db::Statement& st) { out.push_back(st.column_text(0)); });
  EXPECT_TRUE(walked) << walked.error();
  return out;
}

// Rows of `after` that are new or differ from `before` outside the write marks.
std::size_t changed_rows(const std::vector<std::string>& before, const std::vector<std::string>& after) {
  std::set<std::string> old(before.begin(), before.end());
  std::size_t n = 0;
  for (const auto& row : after) n += !old.contains(row);
  return n;
}

// Refreshed one by one, and as one run that keeps what it read from one refresh to the next (a
// people sync's pages): the run must notice every row that changed between its refreshes.
class MergeCandidateRefreshes : public MergeCandidates, public ::testing::WithParamInterface<bool> {};
INSTANTIATE_TEST_SUITE_P(OneByOneAndAsARun, MergeCandidateRefreshes, ::testing::Bool());

TEST_P(MergeCandidateRefreshes, RefreshWritesOnlyChangedRowsAndEndsAsTheReferenceDoes) {
  // Two databases with the same people and decisions: one refreshed by the refresh, one by the
  // reference. Inserts and updates of candidate rows are counted by triggers.
  const bool as_run = GetParam();
  merge::RefreshMemo memo;
  TempDir ref_dir;
  auto ref = open_migrated_pool(ref_dir / "quorel.db");
  auto both = [&](const std::string& sql, auto... args) {
    for (auto* p : {pool.get(), ref.get()}) value_or_fail(value_or_fail(p->acquire())->execute(sql, args...));
  };
  run("CREATE TABLE candidate_writes (n INTEGER NOT NULL)");
  run("INSERT INTO candidate_writes VALUES (0)");
  run("CREATE TRIGGER count_inserts AFTER INSERT ON person_merge_candidates"
      " BEGIN UPDATE candidate_writes SET n = n + 1; END");
  run("CREATE TRIGGER count_updates AFTER UPDATE ON person_merge_candidates"
      " BEGIN UPDATE candidate_writes SET n = n + 1; END");
  auto writes = [&] { return value<std::int64_t>("SELECT n FROM candidate_writes"); };

  const char* first[] = {"Ahmet", "Ayşe", "Ali", "Can"};
  const char* last[] = {"Yılmaz", "Kaya", "Ak"};
  std::mt19937 rng(7);
  auto zuv_page = [&](int from, int count) {
    std::vector<db::Individual> page;
    for (int k = from; k < from + count; ++k) {
      db::Individual p = person_record("z" + std::to_string(k), people::mask_person_name(
                                                                    std::string(first[rng() % 4]) + " " + last[rng() % 3]));
      if (k % 3 == 0) p.identity_number = "1234*****01";
      p.individual_type = 1 + (k % 5 == 0);
      page.push_back(std::move(p));
    }
    return page;
  };
  for (int k = 0; k < 40; ++k) {
    const std::string name = std::string(first[rng() % 4]) + " " + last[rng() % 3];
    both("INSERT INTO individuals (uuid, source, full_name, full_name_plain, identity_number_plain, individual_type)"
         " VALUES (?1, 'local', 'x', ?2, ?3, ?4)",
         "local:" + std::to_string(k), name,
         k % 4 == 0 ? std::optional<std::string>(k % 8 == 0 ? "12345678901" : "12345 678 901") : std::nullopt,
         1 + (k % 5 == 0));
  }
  auto store = [&](const std::vector<db::Individual>& page) {
    for (auto* p : {pool.get(), ref.get()}) value_or_fail(db::upsert_zuv_individuals(*p, page));
  };
  auto refresh_both = [&](const std::string& step) {
    const auto pending =
        value_or_fail(as_run ? merge::refresh_merge_candidates(*pool, memo) : merge::refresh_merge_candidates(*pool));
    reference_refresh(*ref);
    EXPECT_EQ(candidate_rows(*pool, false, true), candidate_rows(*ref, false, true)) << step;
    EXPECT_EQ(pending, value_or_fail(merge::count_pending_merge_candidates(*ref))) << step;
    // The run keeps the people of its last refresh, and no one merged away.
    if (as_run) {
      EXPECT_EQ(memo.size(), value_or_fail(merge::load_unmerged_merge_people(*pool)).size()) << step;
    }
  };

  store(zuv_page(0, 60));
  refresh_both("first page");
  ASSERT_GT(candidate_rows(*pool, false).size(), 20u);
  EXPECT_GT(value<std::int64_t>("SELECT COUNT(DISTINCT evidence) FROM person_merge_candidates"), 2);
  both("UPDATE person_merge_candidates SET status = 'dismissed', decided_at = 'd'"
       " WHERE substr(evidence_fingerprint, 1, 1) IN ('0', '1', '2', '3')");
  both("UPDATE person_merge_candidates SET status = 'merged', decided_at = 'm'"
       " WHERE substr(evidence_fingerprint, 1, 1) IN ('4', '5')");

  // Nothing a candidate rests on changed (only the planning view's columns): nothing is written,
  // not even the run identifier.
  both("UPDATE individuals SET visible_weekdays = 3, sort_order = 9 WHERE uuid IN ('local:1', 'z2')");
  auto before = candidate_rows(*pool, true);
  auto counted = writes();
  refresh_both("unchanged");
  EXPECT_EQ(writes(), counted);
  EXPECT_EQ(candidate_rows(*pool, true), before);

  // A page of new people and renamed ones, a changed local name, a merged and a deleted person:
  // only the rows whose outcome changed are written.
  auto page = zuv_page(60, 30);
  auto renamed = zuv_page(0, 6);
  page.insert(page.end(), renamed.begin(), renamed.end());
  both("UPDATE individuals SET full_name_plain = 'Ali Kaya' WHERE uuid = 'local:3'");
  both("UPDATE individuals SET merged_into_uuid = 'z1' WHERE uuid = 'local:5'");
  both("UPDATE individuals SET deleted_at = '2026-01-01' WHERE uuid = 'local:6'");
  store(page);
  before = candidate_rows(*pool, false);
  counted = writes();
  refresh_both("second page");
  const auto after = candidate_rows(*pool, false);
  EXPECT_GT(changed_rows(before, after), 10u);
  EXPECT_EQ(static_cast<std::size_t>(writes() - counted), changed_rows(before, after));

  // The people read before a change, handed in as if read before the write lock: the refresh
  // reads them again under the lock and ends as the reference does.
  auto out_of_date = value_or_fail(merge::load_unmerged_merge_people(*pool));
  // A local person with pending candidates takes a name nobody has: had the refresh searched
  // the people handed in, those candidates would stay pending.
  const auto renamed_local = value<std::string>(
      "SELECT person_a_uuid FROM person_merge_candidates WHERE status = 'pending' AND person_a_uuid LIKE 'local:%'"
      " AND person_b_uuid LIKE 'z%' LIMIT 1");
  both("UPDATE individuals SET full_name_plain = 'Zeki Zor' WHERE uuid = ?1", renamed_local);
  both("UPDATE individuals SET merged_into_uuid = NULL WHERE uuid = 'local:5'");
  before = candidate_rows(*pool, false);
  counted = writes();
  auto conn = value_or_fail(pool->acquire());
  const auto pending = value_or_fail(merge::refresh_merge_candidates(*conn, std::move(out_of_date)));
  reference_refresh(*ref);
  EXPECT_EQ(candidate_rows(*pool, false), candidate_rows(*ref, false));
  EXPECT_EQ(pending, value_or_fail(merge::count_pending_merge_candidates(*ref)));
  EXPECT_EQ(static_cast<std::size_t>(writes() - counted), changed_rows(before, candidate_rows(*pool, false)));
  EXPECT_GT(writes(), counted);
}

// A run of refreshes page by page beside a twin database refreshed by the reference after the
// same writes: after every step both hold the same candidates (evidence, fingerprint, status,
// decision) and the run answers the reference's pending count. Steps written on the run's own
// connection are refreshed from what they wrote; a step by another connection makes the run read
// everyone again.
TEST_F(MergeCandidates, ARunRefreshesWhatItsPagesChangedAsTheReferenceDoes) {
  TempDir ref_dir;
  auto ref = open_migrated_pool(ref_dir / "quorel.db");
  const char* locals =
      "INSERT INTO individuals (uuid, source, full_name, full_name_plain, identity_number_plain, individual_type)"
      " VALUES ('l1', 'local', 'x', 'Ahmet Kaya', '12345678901', 1), ('l2', 'local', 'x', 'Ahmet Kaya', NULL, 1),"
      " ('l3', 'local', 'x', 'Ayşe Demir', '12345678902', 2), ('l4', 'local', 'x', 'Ali Ak', NULL, 1)";
  for (auto* p : {pool.get(), ref.get()}) value_or_fail(value_or_fail(p->acquire())->execute(locals));

  auto zuv = [](const char* uuid, const char* name, std::optional<std::string> tc, int type) {
    auto p = person_record(uuid, name);
    p.identity_number = std::move(tc);
    p.individual_type = type;
    return p;
  };
  struct Step {
    std::string what;
    bool by_other = false;                // written on another connection than the run's
    std::vector<db::Individual> page;     // upserted as the sync does
    std::vector<std::string> sql;         // then these statements
    std::vector<std::string> also_written;  // uuids the statements wrote
  };
  const std::vector<Step> steps = {
      {"first page", false,
       {zuv("z1", "Ahm*t Ka*a", "1234*****01", 1), zuv("z2", "Ay*e De*ir", std::nullopt, 2)}},
      {"new people beside one listed again unchanged", false,
       {zuv("z1", "Ahm*t Ka*a", "1234*****01", 1), zuv("z3", "Al* Ak", std::nullopt, 1),
        zuv("z4", "Ahm*t Ka*a", std::nullopt, 2)}},
      {"a person renamed on a later page loses its pairs and finds others", false,
       {zuv("z1", "Ay*e De*ir", std::nullopt, 2)}},
      {"local people written on the run's connection: a shared number, a role conflict, a rename", false, {},
       {"INSERT INTO individuals (uuid, source, full_name, full_name_plain, identity_number_plain, individual_type)"
        " VALUES ('l5', 'local', 'x', 'Ali Ak', '12345678902', 1), ('l6', 'local', 'x', 'Can Ak', '12345678902', 1)",
        "UPDATE individuals SET full_name_plain = 'Can Ak' WHERE uuid = 'l2'"},
       {"l5", "l6", "l2"}},
      {"a Zuv person given a clear name pairs by the whole name", false, {},
       {"UPDATE individuals SET full_name_plain = 'Ahmet Kaya', individual_type = 1 WHERE uuid = 'z2'"},
       {"z2"}},
      {"decisions and a merge by another writer", true, {},
       {"UPDATE person_merge_candidates SET status = 'dismissed', decided_at = 'd' WHERE person_b_uuid = 'z3'",
        "UPDATE person_merge_candidates SET status = 'merged', decided_at = 'm'"
        " WHERE person_a_uuid = 'l1' AND person_b_uuid = 'z2'",
        "UPDATE individuals SET merged_into_uuid = 'z4' WHERE uuid = 'l4'"}},
      {"decided pairs whose evidence changes: the dismissed one comes back, the merged one stays", false,
       {zuv("z3", "Al* Ak", "1234*****02", 1), zuv("z2", "Ahm*t K*ya", std::nullopt, 1)}},
      {"a person gone from the table", false, {}, {"DELETE FROM individuals WHERE uuid = 'l5'"}, {"l5"}},
      {"a person soft-deleted and renamed by another writer", true, {},
       {"UPDATE individuals SET deleted_at = '2026-01-01', full_name_plain = 'Ahmet Kaya' WHERE uuid = 'l6'"}},
      {"a new page after it", false,
       {zuv("z5", "Ahm*t Ka*a", "1234*****01", 1), zuv("z6", "Ca* A*", "1234*****02", 1)}},
  };

  merge::RefreshRun run;
  std::size_t expected_full_reads = 0;
  std::vector<std::string> last = candidate_rows(*ref, false);
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    db::Connection* own = value_or_fail(run.connection(*pool));
    std::optional<db::PooledConnection> other;
    if (step.by_other) other.emplace(value_or_fail(pool->acquire()));
    db::Connection& writer = other ? **other : *own;
    std::vector<std::string> written;
    if (!step.page.empty()) {
      value_or_fail(db::upsert_zuv_individuals(writer, step.page));
      value_or_fail(db::upsert_zuv_individuals(*ref, step.page));
      for (const auto& p : step.page) written.push_back(p.uuid);
    }
    for (const auto& sql : step.sql) {
      value_or_fail(writer.execute(sql));
      value_or_fail(value_or_fail(ref->acquire())->execute(sql));
    }
    other.reset();
    written.insert(written.end(), step.also_written.begin(), step.also_written.end());

    const auto pending = value_or_fail(run.refresh_after(written));
    reference_refresh(*ref);
    const auto expected = candidate_rows(*ref, false);
    EXPECT_EQ(candidate_rows(*pool, false), expected);
    EXPECT_EQ(pending, value_or_fail(merge::count_pending_merge_candidates(*ref)));
    // Only the first refresh and those after another writer's commit read everyone.
    if (expected_full_reads == 0 || step.by_other) ++expected_full_reads;
    EXPECT_EQ(run.full_reads(), expected_full_reads);
    // Every step changes the candidates, or it would show nothing.
    EXPECT_NE(expected, last);
    last = expected;
  }
  // The evidence kinds and statuses the steps went through.
  EXPECT_EQ(value<std::int64_t>("SELECT COUNT(DISTINCT evidence) FROM person_merge_candidates"), 4);
  EXPECT_EQ(value<std::int64_t>("SELECT COUNT(DISTINCT status) FROM person_merge_candidates"), 4);
}

// A refresh of a run that fails leaves nothing of itself behind: the next one reads everyone
// and ends as a refresh does.
TEST_F(MergeCandidates, ARunAfterAFailedRefreshReadsEveryoneAgain) {
  person("l1", "local", "x", "Ahmet Kaya", std::nullopt, std::nullopt, 1);
  merge::RefreshRun run;
  db::Connection* own = value_or_fail(run.connection(*pool));
  auto page = [&](const char* uuid, const char* name) {
    value_or_fail(db::upsert_zuv_individuals(*own, std::vector{person_record(uuid, name)}));
    return std::vector<std::string>{uuid};
  };
  EXPECT_EQ(value_or_fail(run.refresh_after(page("z1", "Ahm*t Ka*a"))), 1u);
  value_or_fail(own->execute(
      "CREATE TRIGGER no_insert BEFORE INSERT ON person_merge_candidates BEGIN SELECT RAISE(ABORT, 'no'); END"));
  EXPECT_EQ(run.refresh_after(page("z2", "Ahm*t K*ya")).error(), "no");
  value_or_fail(own->execute("DROP TRIGGER no_insert"));
  EXPECT_EQ(value_or_fail(run.refresh_after(page("z3", "Al* Ak"))), 2u);
  EXPECT_EQ(run.full_reads(), 2u);
  EXPECT_EQ(rows(), (std::vector<std::string>{"l1|z1|masked_name_only|pending|-", "l1|z2|masked_name_only|pending|-"}));
}

TEST_F(MergeCandidates, AnotherWriterGetsTheLockWhileALargeRefreshRuns) {
  {
    auto conn = value_or_fail(pool->acquire());
    auto tx = value_or_fail(db::Transaction::immediate(*conn));
    for (int k = 0; k < 10000; ++k) {
      const bool zuv = k < 8000;
      const std::string name = "Kişi" + std::to_string(k % 4000) + " Soyad" + std::to_string(k % 97);
      auto r = conn->execute(
          "INSERT INTO individuals (uuid, source, full_name, full_name_plain, identity_number, identity_number_plain,"
          " individual_type) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
          (zuv ? "z" : "local:") + std::to_string(k), zuv ? "zuv" : "local", zuv ? "K**i" + name.substr(5) : "x",
          zuv ? std::optional<std::string>() : std::optional(name),
          zuv ? std::optional("1" + std::to_string(10000000 + k % 3000) + "*1") : std::optional<std::string>(),
          zuv ? std::optional<std::string>() : std::optional("1" + std::to_string(10000000 + k % 3000) + "01"),
          1 + k % 2);
      ASSERT_TRUE(r) << r.error();
    }
    ASSERT_TRUE(tx.commit());
  }
  std::atomic<bool> started = false;
  std::thread refresher([&] {
    started = true;
    EXPECT_TRUE(merge::refresh_merge_candidates(*pool));
  });
  while (!started) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  {
    auto conn = value_or_fail(pool->acquire());
    auto tx = db::Transaction::immediate(*conn);
    EXPECT_TRUE(tx) << (tx ? "" : tx.error());
  }
  refresher.join();
}

}  // namespace
}  // namespace quorel::test
