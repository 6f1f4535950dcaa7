#include "sync_fixture.hpp"
#include "zuv/individuals_sync.hpp"

using namespace quorel;

namespace {

class PeopleSync : public test::ZuvSyncTest {
 protected:
  std::expected<std::uint64_t, zuv::SyncError> sync(std::optional<zuv::RetryPolicy> policy = {}) {
    return test::run_async(zuv::sync_zuv_individuals(*client, pool_, policy, 100, services));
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

TEST_F(PeopleSync, AFailedThirdPageKeepsTheFirstTwo) {
  server.set_individuals(people(237));
  on_refresh = [this](int call) -> std::expected<std::uint64_t, std::string> {
    if (call == 2) server.script("/api/activities/bkmsy-individuals/", {fakes::FakeResponse::json(R"({"detail":"x"})", 500)});
    return 0;
  };
  auto n = sync();
  ASSERT_FALSE(n);
  EXPECT_TRUE(n.error().is_api());
  EXPECT_TRUE(n.error().text().starts_with("api: bad status 500")) << n.error().text();
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM individuals"), 200);
  EXPECT_EQ(refreshes, 2);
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
