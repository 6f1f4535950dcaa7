// The MEBBİS routes over loopback HTTP on a real database: the people offered for matching, and
// the matches applied all or nothing.
#include "db/log_capture.hpp"
#include "web_api/signed_in_fixture.hpp"

namespace quorel::test {
namespace {

class MebbisApi : public SignedInWebTest {
 protected:
  void SetUp() override {
    SignedInWebTest::SetUp();
    exec("INSERT INTO individuals (uuid, full_name, identity_number, individual_type, source) VALUES "
         "('zs', 'AL* YIL***', '1*********6', 1, 'zuv'), "
         "('zt', 'VE** KAY*', NULL, 2, 'zuv'), "
         "('zx', 'XX**', '3*********0', 3, 'zuv'), "
         "('zn', 'NO**', NULL, NULL, 'zuv'), "
         "('zd', 'SI**', NULL, 1, 'zuv'), "
         "('zm', 'BI**', NULL, 2, 'zuv'), "
         "('local:1', 'Yerel Kişi', '10000000146', 1, 'local')");
    exec("UPDATE individuals SET deleted_at = datetime('now') WHERE uuid = 'zd'");
    exec("UPDATE individuals SET merged_into_uuid = 'zt', merged_at = datetime('now') WHERE uuid = 'zm'");
    exec("UPDATE individuals SET full_name_plain = 'Veli Kaya', identity_number_plain = '20000000008' WHERE uuid = 'zt'");
  }
  net::HttpResponse post(std::string_view route, std::string body) {
    return post_json(route, std::move(body), {{"Cookie", cookie}});
  }
  std::optional<std::string> plain(const std::string& column, const std::string& uuid) {
    auto c = value_or_fail(pool_->acquire());
    auto v = value_or_fail(
        c->query_value<std::optional<std::string>>("SELECT " + column + " FROM individuals WHERE uuid = ?1", uuid));
    return v ? *v : std::nullopt;
  }
};

TEST_F(MebbisApi, MatchPersonsListsOnlyLiveZuvStudentsAndTeachersWithSortedKeys) {
  auto r = post_json("/api/mebbis_match_persons", "", {{"Cookie", cookie}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body,
            R"({"students":[{"existing_plain_name":null,"existing_plain_tc":null,"individual_type":1,)"
            R"("masked_name":"AL* YIL***","masked_tc":"1*********6","uuid":"zs"}],)"
            R"("teachers":[{"existing_plain_name":"Veli Kaya","existing_plain_tc":"20000000008","individual_type":2,)"
            R"("masked_name":"VE** KAY*","masked_tc":null,"uuid":"zt"}]})");

  exec("DELETE FROM individuals WHERE source = 'zuv'");
  r = post_json("/api/mebbis_match_persons", "", {{"Cookie", cookie}});
  EXPECT_EQ(r.body, R"({"students":[],"teachers":[]})");
}

TEST_F(MebbisApi, RoutesNeedASession) {
  EXPECT_EQ(post_json("/api/mebbis_match_persons", "").status, 401);
  EXPECT_EQ(post_json("/api/mebbis_apply_matches", R"({"matches":[]})").status, 401);
}

TEST_F(MebbisApi, ListingFailureIsLoggedAndAnsweredAsTheInternalError) {
  exec("UPDATE individuals SET full_name = CAST('ab' AS BLOB) WHERE uuid = 'zs'");  // a row that does not read
  LogCapture logs("error");
  auto r = post_json("/api/mebbis_match_persons", "", {{"Cookie", cookie}});
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, R"({"error":"internal_error"})");
  EXPECT_EQ(logs.count("mebbis eşleştirme kişileri yüklenemedi"), 1u);
  EXPECT_EQ(logs.count("api iç hata: internal_error"), 1u);
}

TEST_F(MebbisApi, ApplyFillsPlainValuesOfLiveZuvPeopleOnly) {
  exec("UPDATE individuals SET plain_updated_at = '2000-01-01 00:00:00'");
  auto rx = events_.subscribe();
  auto r = post("/api/mebbis_apply_matches",
                R"({"matches":[{"uuid":"zs","plain_tc":"10000000146"},{"uuid":"nobody"},)"
                R"({"uuid":"zt","plain_name":null,"plain_tc":"20000000009"},{"uuid":"zt","plain_name":"","plain_tc":"2"},)"
                R"({"uuid":"local:1","plain_name":"X"},{"uuid":"zd","plain_name":"X"},{"uuid":"zm","plain_name":"X"}]})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "3");
  EXPECT_EQ(plain("identity_number_plain", "zs"), "10000000146");
  EXPECT_EQ(plain("full_name_plain", "zs"), std::nullopt);
  EXPECT_EQ(plain("full_name_plain", "zt"), "");  // the later item wins; an empty text replaces
  EXPECT_EQ(plain("identity_number_plain", "zt"), "2");
  EXPECT_NE(plain("plain_updated_at", "zs"), "2000-01-01 00:00:00");
  for (const char* untouched : {"local:1", "zd", "zm"}) {
    EXPECT_EQ(plain("full_name_plain", untouched), std::nullopt) << untouched;
    EXPECT_EQ(plain("plain_updated_at", untouched), "2000-01-01 00:00:00") << untouched;
  }
  EXPECT_EQ(plain("full_name", "zs"), "AL* YIL***");  // masked values never change
  auto entry = audit->try_recv();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->event, "person.mebbis_apply");
  EXPECT_EQ(entry->data, (nlohmann::json{{"applied", 3}, {"submitted", 7}}));
  EXPECT_EQ(events_seen(rx), (std::vector<std::string>{"individuals_synced=3", "person_merge_candidates_changed=0"}));
}

TEST_F(MebbisApi, EmptyOrUnmatchedItemsApplyNothingAndRaiseNoEvent) {
  auto rx = events_.subscribe();
  auto r = post("/api/mebbis_apply_matches", R"({"matches":[]})");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "0");
  auto entry = audit->try_recv();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->data, (nlohmann::json{{"applied", 0}, {"submitted", 0}}));

  r = post("/api/mebbis_apply_matches", R"({"matches":[{"uuid":"nobody","plain_name":"A"}]})");
  EXPECT_EQ(r.body, "0");
  entry = audit->try_recv();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->data, (nlohmann::json{{"applied", 0}, {"submitted", 1}}));
  EXPECT_TRUE(events_seen(rx).empty());
}

TEST_F(MebbisApi, AFailureOnTheThirdOfFiveItemsAppliesNone) {
  exec("INSERT INTO individuals (uuid, full_name, individual_type, source) VALUES "
       "('z3', 'C**', 1, 'zuv'), ('z4', 'D**', 1, 'zuv'), ('z5', 'E**', 1, 'zuv')");
  exec("CREATE TRIGGER fail_third BEFORE UPDATE OF full_name_plain ON individuals WHEN NEW.uuid = 'z3' "
       "BEGIN SELECT RAISE(ABORT, 'third item refused'); END");
  LogCapture logs("error");
  auto rx = events_.subscribe();
  auto r = post("/api/mebbis_apply_matches",
                R"({"matches":[{"uuid":"zs","plain_name":"A"},{"uuid":"zt","plain_name":"B"},)"
                R"({"uuid":"z3","plain_name":"C"},{"uuid":"z4","plain_name":"D"},{"uuid":"z5","plain_name":"E"}]})");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, R"({"error":"internal_error"})");
  EXPECT_EQ(plain("full_name_plain", "zs"), std::nullopt);
  EXPECT_EQ(plain("full_name_plain", "zt"), "Veli Kaya");
  EXPECT_EQ(logs.count("mebbis eşleşmeleri uygulanamadı"), 1u);
  EXPECT_EQ(logs.count("third item refused"), 1u);
  EXPECT_FALSE(audit->try_recv());
  EXPECT_TRUE(events_seen(rx).empty());

  // The connection went back to the pool without a dangling transaction.
  exec("DROP TRIGGER fail_third");
  r = post("/api/mebbis_apply_matches", R"({"matches":[{"uuid":"z3","plain_name":"C"}]})");
  EXPECT_EQ(r.body, "1");
}

TEST_F(MebbisApi, BodiesThatDoNotFitAreRefusedBeforeAnyWork) {
  struct Case {
    std::string body;
    net::Headers headers;
    int status;
  } cases[] = {
      {R"({"matches":[]})", {{"Content-Type", "text/plain"}}, 415},
      {R"({"matches":[)", {{"Content-Type", "application/json"}}, 400},
      {R"({"matches":[{"plain_name":"A"}]})", {{"Content-Type", "application/json"}}, 422},
      {R"({"matches":[{"uuid":7}]})", {{"Content-Type", "application/json"}}, 422},
      {R"({})", {{"Content-Type", "application/json"}}, 422},
  };
  for (auto& c : cases) {
    c.headers.emplace_back("Cookie", cookie);
    auto r = send("POST", "/api/mebbis_apply_matches", c.body, c.headers);
    EXPECT_EQ(r.status, c.status) << c.body << ": " << r.body;
  }
  EXPECT_FALSE(audit->try_recv());
  EXPECT_EQ(plain("full_name_plain", "zs"), std::nullopt);
}

}  // namespace
}  // namespace quorel::test
