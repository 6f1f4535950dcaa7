// The candidate refresh on a real database file: the pairs it finds against a plain walk over all
// pairs, the decisions it keeps, its rollback, the list and the count.
#include "merge/candidates.hpp"
#include "support/db.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <random>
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
  EXPECT_EQ(value<std::int64_t>("SELECT COUNT(DISTINCT last_seen_sync_run) FROM person_merge_candidates"
                                " WHERE person_a_uuid <> 'l5'"),
            1);
  EXPECT_NE(value<std::string>("SELECT last_seen_sync_run FROM person_merge_candidates WHERE person_a_uuid = 'l1'"),
            first_run);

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
