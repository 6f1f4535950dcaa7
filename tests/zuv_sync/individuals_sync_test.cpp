#include "db/queries/people.hpp"
#include "merge/candidates.hpp"
#include "people/names.hpp"
#include "sync_fixture.hpp"
#include "wire/json.hpp"
#include "zuv/individuals_sync.hpp"

#include <span>

using namespace quorel;

namespace {

class PeopleSync : public test::ZuvSyncTest {
 protected:
  std::expected<std::uint64_t, zuv::SyncError> sync(std::optional<zuv::RetryPolicy> policy = {}) {
    return test::run_async(zuv::sync_zuv_individuals(*client, pool_, policy, 100, services));
  }
  // The server answers the first two pages of 100 of `all`, then fails the third.
  void fail_third_page(const std::vector<db::Individual>& all) {
    auto page = [&](std::size_t n) {
      zuv::Paginated<db::Individual> p;
      p.count = all.size();
      p.next = fmt::format("{}/api/activities/bkmsy-individuals/?page={}&page_size=100", server.base_url(), n + 2);
      const auto from = all.begin() + static_cast<std::ptrdiff_t>(100 * n);
      p.results.assign(from, from + 100);
      return fakes::FakeResponse::json(wire::write(p));
    };
    server.script("/api/activities/bkmsy-individuals/",
                  {page(0), page(1), fakes::FakeResponse::json(R"({"detail":"x"})", 500)});
  }
};

}  // namespace

TEST_F(PeopleSync, PagesOf100And100And37AreStoredWithARefreshEach) {
  server.set_individuals(people(237));
  auto n = sync();
  ASSERT_TRUE(n) << n.error().text();
  EXPECT_EQ(*n, 237u);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM individuals WHERE source = 'zuv'"), 237);
  EXPECT_EQ(refreshes, 3);
  auto reqs = server.http().requests();
  std::vector<std::string> targets;
  for (const auto& r : reqs)
    if (r.path == "/api/activities/bkmsy-individuals/") targets.push_back(r.target);
  ASSERT_EQ(targets.size(), 3u);
  EXPECT_EQ(targets[0], "/api/activities/bkmsy-individuals/?page=1&page_size=100");
  EXPECT_EQ(name_of("p-00236"), "Kişi 236");
}

TEST_F(PeopleSync, AnEmptyFirstPageWritesNothing) {
  auto n = sync();
  ASSERT_TRUE(n) << n.error().text();
  EXPECT_EQ(*n, 0u);
  EXPECT_EQ(refreshes, 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM individuals"), 0);
}

// Local people keep their row, renamed Zuv people follow the server but keep the user's own
// columns, and people the server stopped listing stay.
TEST_F(PeopleSync, UpsertRulesOfTheRows) {
  person("local-1", "Yerel Kişi", 2, "local");
  person("zuv-1", "Eski Ad");
  run("UPDATE individuals SET full_name_plain = 'düz', full_name_masked_override = 'E*** A*', visible_weekdays = 3 "
      "WHERE uuid = 'zuv-1'");
  run("UPDATE individuals SET updated_at = '2000-01-01 00:00:00'");
  person("gone-1", "Gitmiş Kişi");
  server.set_individuals({test::person_record("local-1", "Sunucu Adı"), test::person_record("zuv-1", "Yeni Ad")});
  auto n = sync();
  ASSERT_TRUE(n) << n.error().text();
  EXPECT_EQ(*n, 2u);
  EXPECT_EQ(name_of("local-1"), "Yerel Kişi");
  EXPECT_EQ(scalar("SELECT individual_type FROM individuals WHERE uuid = 'local-1'"), 2);
  EXPECT_EQ(name_of("zuv-1"), "Yeni Ad");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM individuals WHERE uuid = 'zuv-1' AND full_name_plain = 'düz' AND "
                   "full_name_masked_override = 'E*** A*' AND visible_weekdays = 3 AND updated_at > '2000-01-01 00:00:00'"),
            1);
  EXPECT_EQ(name_of("gone-1"), "Gitmiş Kişi");
}

// A person whose texts run past any real one is stored cut to the caps, on a character boundary,
// and the rest of the page with it; the candidate refresh runs as usual.
TEST_F(PeopleSync, OverlongTextsAreCutAndStored) {
  auto huge = test::person_record("zuv-big", "A" + std::string(1 << 20, 'x'));
  // 199 ASCII letters, then two-byte letters: the cut falls inside the first "ş"'s place.
  auto wide = test::person_record("zuv-wide", std::string(199, 'b') + "şşşş");
  wide.identity_number = std::string(31, '1') + "çççç";
  server.set_individuals({huge, wide, test::person_record("zuv-ok", "Ayşe Kaya")});
  auto n = sync();
  ASSERT_TRUE(n) << n.error().text();
  EXPECT_EQ(*n, 3u);
  EXPECT_EQ(name_of("zuv-big"), "A" + std::string(199, 'x'));
  EXPECT_EQ(name_of("zuv-wide"), std::string(199, 'b') + "ş");
  auto number = c().query_value<std::string>("SELECT identity_number FROM individuals WHERE uuid = 'zuv-wide'");
  EXPECT_EQ(test::value_or_fail(std::move(number)), std::string(31, '1') + "ç");
  EXPECT_EQ(name_of("zuv-ok"), "Ayşe Kaya");
  EXPECT_EQ(refreshes, 1);
}

// The third page is asked for while the second is stored: the walk ends with the failure once
// the second page is stored and refreshed.
TEST_F(PeopleSync, AFailedThirdPageKeepsTheFirstTwo) {
  const auto all = people(237);
  fail_third_page(all);
  auto n = sync();
  ASSERT_FALSE(n);
  EXPECT_TRUE(n.error().is_api());
  EXPECT_TRUE(n.error().text().starts_with("api: bad status 500")) << n.error().text();
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM individuals"), 200);
  EXPECT_EQ(refreshes, 2);
  EXPECT_EQ(people_requests(), 3u);
}

// The next page is on its way while a page is written: its request reaches the server before the
// first page's candidate refresh is over.
TEST_F(PeopleSync, TheNextPageIsFetchedWhileAPageIsStored) {
  server.set_individuals(people(150));
  bool asked_meanwhile = false;
  on_refresh = [&](int call) -> std::expected<std::uint64_t, std::string> {
    if (call == 1) asked_meanwhile = test::eventually([&] { return people_requests() >= 2; });
    return 0;
  };
  auto n = sync();
  ASSERT_TRUE(n) << n.error().text();
  EXPECT_EQ(*n, 150u);
  EXPECT_TRUE(asked_meanwhile);
  EXPECT_EQ(refreshes, 2);
  EXPECT_EQ(people_requests(), 2u);
  EXPECT_EQ(name_of("p-00149"), "Kişi 149");
}

// The walk stores what storing and refreshing page after page one by one stores: the same people
// rows and the same candidates, written in the same order, on a population whose pairs change
// from page to page (a person listed twice under two names, local people matched by number and
// by name).
TEST_F(PeopleSync, StoresWhatPageByPageUpsertsAndRefreshesStore) {
  test::TempDir ref_dir;
  auto ref = test::open_migrated_pool(ref_dir / "quorel.db");
  const char* first[] = {"Ahmet", "Ayşe", "Çiğdem", "İsmail", "Ali", "Can"};
  const char* last[] = {"Yılmaz", "Kaya", "Şahin", "Ak"};
  auto name = [&](int k) { return std::string(first[k % 6]) + " " + last[(k / 6) % 4]; };
  auto tc = [](int k) { return fmt::format("{:011}", 12345600000LL + k); };
  for (auto* p : {pool_.get(), ref.get()}) {
    auto conn = test::value_or_fail(p->acquire());
    for (int k = 0; k < 60; ++k) {
      test::value_or_fail(conn->execute(
          "INSERT INTO individuals (uuid, source, full_name, full_name_plain, identity_number_plain, individual_type)"
          " VALUES (?1, 'local', 'x', ?2, ?3, ?4)",
          fmt::format("local:{:03}", k), name(k * 7), k % 3 ? std::optional<std::string>() : std::optional(tc(k)),
          1 + (k % 4 == 0)));
    }
  }
  std::vector<db::Individual> listed;
  for (int k = 0; k < 230; ++k) {
    auto p = test::person_record(fmt::format("z-{:04}", k), people::mask_person_name(name(k)));
    if (k % 5 == 0) p.identity_number = tc(k % 60).substr(0, 4) + "*****" + tc(k % 60).substr(9);
    p.individual_type = 1 + (k % 4 == 0);
    listed.push_back(std::move(p));
  }
  // Listed again on the last page under another name and number: its pairs change.
  auto again = listed[3];
  again.full_name = people::mask_person_name(name(30));
  again.identity_number = "1234*****06";
  listed.push_back(again);
  server.set_individuals(listed);

  auto n = sync();
  ASSERT_TRUE(n) << n.error().text();
  EXPECT_EQ(*n, listed.size());
  for (std::size_t at = 0; at < listed.size(); at += 100) {
    const std::span<const db::Individual> page(listed.data() + at, std::min<std::size_t>(100, listed.size() - at));
    test::value_or_fail(db::upsert_zuv_individuals(*ref, page));
    test::value_or_fail(merge::refresh_merge_candidates(*ref));
  }

  auto rows = [](db::Pool& p, const std::string& sql) {
    std::vector<std::string> out;
    auto conn = test::value_or_fail(p.acquire());
    auto walked = conn->for_each(sql, [&out](const db::Statement& st) { out.push_back(st.column_text(0)); });
    EXPECT_TRUE(walked) << walked.error();
    return out;
  };
  const std::string people_sql =
      "SELECT rowid || '|' || uuid || '|' || source || '|' || full_name || '|' || COALESCE(identity_number, '-')"
      " || '|' || COALESCE(individual_type, '-') || '|' || COALESCE(full_name_plain, '-') || '|' ||"
      " COALESCE(identity_number_plain, '-') || '|' || visible_weekdays || '|' || show_in_planning"
      " FROM individuals ORDER BY rowid";
  const std::string candidates_sql =
      "SELECT rowid || '|' || person_a_uuid || '|' || person_b_uuid || '|' || evidence || '|' ||"
      " evidence_fingerprint || '|' || status || '|' || COALESCE(decided_at, '-') FROM person_merge_candidates"
      " ORDER BY rowid";
  EXPECT_EQ(rows(*pool_, people_sql), rows(*ref, people_sql));
  const auto candidates = rows(*pool_, candidates_sql);
  EXPECT_EQ(candidates, rows(*ref, candidates_sql));
  EXPECT_GT(candidates.size(), 20u);
  EXPECT_GT(scalar("SELECT COUNT(*) FROM person_merge_candidates WHERE status = 'stale'"), 0)
      << "the renamed person's earlier pairs";
  EXPECT_EQ(refreshes, 3);
}

// The refreshes of a walk read only what each page wrote, unless another connection commits in
// between: a local person renamed by another writer before the second page's refresh is seen
// there, and the walk ends with the candidates page-by-page refreshes give.
TEST_F(PeopleSync, AnotherWritersCommitBetweenPagesIsSeen) {
  test::TempDir ref_dir;
  auto ref = test::open_migrated_pool(ref_dir / "quorel.db");
  const char* locals =
      "INSERT INTO individuals (uuid, source, full_name, full_name_plain, individual_type)"
      " VALUES ('local:1', 'local', 'x', 'Ahmet Kaya', 1), ('local:2', 'local', 'x', 'Ali Ak', 1)";
  const char* rename = "UPDATE individuals SET full_name_plain = 'Ayşe Demir' WHERE uuid = 'local:1'";
  for (auto* p : {pool_.get(), ref.get()}) test::value_or_fail(test::value_or_fail(p->acquire())->execute(locals));
  std::vector<db::Individual> listed;
  const char* names[] = {"Ahm*t Ka*a", "Ay*e De*ir", "Al* Ak"};
  for (int k = 0; k < 250; ++k) {
    auto p = test::person_record(fmt::format("z-{:04}", k), names[k % 3]);
    p.individual_type = 1;
    listed.push_back(std::move(p));
  }
  server.set_individuals(listed);

  auto run = std::make_shared<merge::RefreshRun>();
  int page = 0;
  services.refresh_run = [&, run] {
    return zuv::PersonServices::Run{[run](db::Pool& p) { return run->connection(p); },
                                    [&, run](std::span<const std::string> written) {
                                      if (++page == 2) test::value_or_fail(c().execute(rename));
                                      return run->refresh_after(written);
                                    }};
  };
  auto n = sync();
  ASSERT_TRUE(n) << n.error().text();
  EXPECT_EQ(page, 3);
  EXPECT_EQ(run->full_reads(), 2u);

  for (std::size_t at = 0; at < listed.size(); at += 100) {
    if (at == 100) test::value_or_fail(test::value_or_fail(ref->acquire())->execute(rename));
    const std::span<const db::Individual> stored(listed.data() + at, std::min<std::size_t>(100, listed.size() - at));
    test::value_or_fail(db::upsert_zuv_individuals(*ref, stored));
    test::value_or_fail(merge::refresh_merge_candidates(*ref));
  }
  // The run still holds its connection: the database is read on the fixture's.
  auto rows = [](db::Connection& conn) {
    std::vector<std::string> out;
    auto walked = conn.for_each(
        "SELECT rowid || '|' || person_a_uuid || '|' || person_b_uuid || '|' || evidence || '|' ||"
        " evidence_fingerprint || '|' || status FROM person_merge_candidates ORDER BY rowid",
        [&out](const db::Statement& st) { out.push_back(st.column_text(0)); });
    EXPECT_TRUE(walked) << walked.error();
    return out;
  };
  EXPECT_EQ(rows(c()), rows(*test::value_or_fail(ref->acquire())));
  EXPECT_GT(scalar("SELECT COUNT(*) FROM person_merge_candidates WHERE status = 'stale'"), 0)
      << "the renamed person's first pairs";
  EXPECT_GT(scalar("SELECT COUNT(*) FROM person_merge_candidates WHERE person_a_uuid = 'local:1'"
                   " AND person_b_uuid = 'z-0247'"),
            0)
      << "a pair of the renamed person on the last page";
}

// Under a policy a passing failure is tried again and the walk goes on.
TEST_F(PeopleSync, APolicyRetriesAPassingFailure) {
  server.set_individuals(people(5));
  server.script("/api/activities/bkmsy-individuals/", {fakes::FakeResponse::json(R"({"detail":"x"})", 503)});
  zuv::RetryPolicy policy;
  policy.initial_delay = std::chrono::milliseconds(1);
  auto n = sync(policy);
  ASSERT_TRUE(n) << n.error().text();
  EXPECT_EQ(*n, 5u);
}

TEST_F(PeopleSync, AFailedRefreshIsAnInvalidDataError) {
  server.set_individuals(people(3));
  on_refresh = [](int) -> std::expected<std::uint64_t, std::string> { return std::unexpected("kilitli"); };
  auto n = sync();
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().text(), "db: invalid data: refresh merge candidates: kilitli");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM individuals"), 3);  // the page stays stored
}

// A refresh that fails ends the walk there, whatever became of the page fetched meanwhile: that
// page is not stored, and the error is the refresh's, not the fetch's.
class PeopleSyncFailedRefresh : public PeopleSync, public ::testing::WithParamInterface<bool> {};

TEST_P(PeopleSyncFailedRefresh, LeavesThePageFetchedMeanwhileUnstored) {
  const bool next_page_fails = GetParam();
  const auto all = people(150);
  server.set_individuals(all);
  if (next_page_fails) {
    zuv::Paginated<db::Individual> first;
    first.count = all.size();
    first.next = server.base_url() + "/api/activities/bkmsy-individuals/?page=2&page_size=100";
    first.results.assign(all.begin(), all.begin() + 100);
    server.script("/api/activities/bkmsy-individuals/",
                  {fakes::FakeResponse::json(wire::write(first)), fakes::FakeResponse::json(R"({"detail":"x"})", 500)});
  }
  on_refresh = [&](int) -> std::expected<std::uint64_t, std::string> {
    // The next page has been asked for before the refresh gives up.
    EXPECT_TRUE(test::eventually([&] { return people_requests() >= 2; }));
    return std::unexpected("kilitli");
  };
  auto n = sync();
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().text(), "db: invalid data: refresh merge candidates: kilitli");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM individuals"), 100);
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(people_requests(), 2u);
}

INSTANTIATE_TEST_SUITE_P(NextPage, PeopleSyncFailedRefresh, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Fails" : "Arrives"; });

TEST_F(PeopleSync, ALinkBackToTheSamePageEndsAfter1000Pages) {
  // One person a page, the second page linking to itself.
  server.set_individuals(people(2));
  fakes::FakeResponse loop = fakes::FakeResponse::json(
      R"({"count":2,"next":"http://elsewhere/api/activities/bkmsy-individuals/?page=2&page_size=1","previous":null,)"
      R"("results":[{"uuid":"p-00001","full_name":"Kişi 1"}]})");
  std::vector<fakes::FakeResponse> answers(1000, loop);
  server.script("/api/activities/bkmsy-individuals/", answers);
  auto n = test::run_async(zuv::sync_zuv_individuals(*client, pool_, std::nullopt, 1, services), std::chrono::seconds(120));
  ASSERT_TRUE(n) << n.error().text();
  EXPECT_EQ(*n, 1000u);
  EXPECT_EQ(people_requests(), 1000u);
}

// The walk's commits checkpoint the WAL further apart on the run's connection, and every
// connection has the pool's spacing again once the walk is over, whether it ended well or not.
class PeopleSyncCheckpoints : public PeopleSync, public ::testing::WithParamInterface<bool> {};

TEST_P(PeopleSyncCheckpoints, TheWalksSpacingEndsWithTheWalk) {
  const bool third_page_fails = GetParam();
  auto spacing = [](db::Connection& conn) {
    return test::value_or_fail(conn.query_value<std::int64_t>("PRAGMA wal_autocheckpoint")).value_or(-1);
  };
  const std::int64_t pools = spacing(c());
  ASSERT_GT(pools, 0);
  ASSERT_LT(pools, 1000);
  const auto all = people(237);
  server.set_individuals(all);
  if (third_page_fails) fail_third_page(all);
  std::vector<std::int64_t> during;
  auto real_run = services.refresh_run;
  services.refresh_run = [&, real_run] {
    auto run = real_run();
    auto refresh = run.refresh;
    run.refresh = [&, refresh, connection = run.connection](std::span<const std::string> written) {
      during.push_back(spacing(*test::value_or_fail(connection(*pool_))));
      return refresh(written);
    };
    return run;
  };
  auto n = sync();
  EXPECT_EQ(n.has_value(), !third_page_fails);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM individuals"), third_page_fails ? 200 : 237);
  EXPECT_EQ(during, std::vector<std::int64_t>(third_page_fails ? 2 : 3, 1000));
  // Every open connection, the fixture's own included.
  std::vector<db::PooledConnection> held;
  while (pool_->idle_count() > 0) held.push_back(test::value_or_fail(pool_->acquire()));
  EXPECT_GE(held.size(), 1u);
  EXPECT_EQ(spacing(c()), pools);
  for (auto& conn : held) EXPECT_EQ(spacing(*conn), pools);
}

INSTANTIATE_TEST_SUITE_P(Walk, PeopleSyncCheckpoints, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "FailsAtTheThirdPage" : "Ends"; });

// ---- missing people -----------------------------------------------------------------------

class MissingPeople : public test::ZuvSyncTest {
 protected:
  std::expected<std::vector<db::Individual>, zuv::SyncError> ensure(std::set<std::string> uuids) {
    return test::run_async(zuv::ensure_zuv_individuals(*client, pool_, std::move(uuids)));
  }
};

TEST_F(MissingPeople, NamedPeopleNeedNoRequest) {
  person("a", "Ayşe");
  for (const auto& set : {std::set<std::string>{}, std::set<std::string>{"a"}}) {
    auto r = ensure(set);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_TRUE(r->empty());
  }
  EXPECT_EQ(people_requests(), 0u);
}

// A blank name counts as missing: refreshed from the list when listed, reported as a placeholder
// (with its row left alone) when not; unknown people get placeholder rows.
TEST_F(MissingPeople, BlankAndUnknownPeople) {
  person("blank-listed", "   ");
  person("blank-unlisted", "  ");
  person("named", "Ali");
  server.set_individuals({test::person_record("blank-listed", "Listede"), test::person_record("other", "Başka")});
  auto r = ensure({"blank-listed", "blank-unlisted", "named", "unknown"});
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0], test::person_record("blank-listed", "Listede"));
  EXPECT_EQ((*r)[1], zuv::placeholder_individual("blank-unlisted"));
  EXPECT_EQ((*r)[2], zuv::placeholder_individual("unknown"));
  EXPECT_EQ(name_of("blank-listed"), "Listede");
  EXPECT_EQ(name_of("blank-unlisted"), "  ");
  EXPECT_EQ(name_of("unknown"), "");
  EXPECT_EQ(name_of("other"), "Başka");  // the whole list is written
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM individuals WHERE uuid = 'unknown' AND source = 'zuv' AND "
                   "visible_weekdays = 127 AND show_in_planning = 1 AND individual_type IS NULL"),
            1);
  EXPECT_EQ(people_requests(), 1u);
  EXPECT_EQ(server.http().requests().back().target, "/api/activities/bkmsy-individuals/?page=1&page_size=999");
}

// The check reads the names many people to a statement: over more than two statements' worth,
// named, blank and unknown people in turn, only the blank and unknown ones are missing.
TEST_F(MissingPeople, ManyPeopleAreCheckedAcrossStatements) {
  std::set<std::string> asked;
  std::vector<std::string> expected;
  run("BEGIN");
  for (int i = 0; i < 1203; ++i) {
    const auto uuid = fmt::format("q-{:05}", i);
    asked.insert(uuid);
    if (i % 3 == 0) person(uuid, fmt::format("Kişi {}", i));
    if (i % 3 == 1) person(uuid, i % 2 ? " \t" : "");
    if (i % 3 != 0) expected.push_back(uuid);
  }
  run("COMMIT");
  auto r = ensure(asked);
  ASSERT_TRUE(r) << r.error().text();
  std::vector<std::string> missing;
  for (const auto& p : *r) missing.push_back(p.uuid);
  EXPECT_EQ(missing, expected);
  // The blank people's rows left as they were, and a placeholder for each unknown one.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM individuals WHERE full_name = ''"), 200 + 401);
}

TEST_F(MissingPeople, APlaceholderIsNamedByTheNextUpsert) {
  auto r = ensure({"later"});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(name_of("later"), "");
  server.set_individuals({test::person_record("later", "Sonradan")});
  r = ensure({"later"});
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].full_name, "Sonradan");
  EXPECT_EQ(name_of("later"), "Sonradan");
}

TEST_F(MissingPeople, AFailedListFetchWritesNothing) {
  server.script("/api/activities/bkmsy-individuals/", {fakes::FakeResponse::json(R"({"detail":"x"})", 500)});
  auto r = ensure({"x"});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_api());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM individuals"), 0);
}

TEST_F(MissingPeople, PlaceholdersGoInStatementsOf50) {
  person("kept", "Adı Var");
  std::vector<std::string> uuids;
  for (int i = 0; i < 119; ++i) uuids.push_back(fmt::format("ph-{:03}", i));
  uuids.push_back("kept");
  std::uint64_t inserted = 0;
  auto statements = trace_statements([&] { inserted = test::value_or_fail(zuv::insert_individual_placeholders(c(), uuids)); });
  std::vector<std::string> inserts;
  for (const auto& s : statements)
    if (s.starts_with("INSERT")) inserts.push_back(s);
  ASSERT_EQ(inserts.size(), 3u);
  auto groups = [](const std::string& s) { return std::count(s.begin(), s.end(), '('); };
  EXPECT_EQ(groups(inserts[0]), 2 + 50);  // the column list and the conflict target
  EXPECT_EQ(groups(inserts[2]), 2 + 20);
  EXPECT_TRUE(inserts[0].ends_with(" ON CONFLICT(uuid) DO NOTHING"));
  EXPECT_EQ(inserted, 119u);
  EXPECT_EQ(name_of("kept"), "Adı Var");
  EXPECT_EQ(statements.front(), "BEGIN");
}
