// Every path that stores the Zuv server's readings writes their times at +03:00, the same instant
// as the server wrote it in another offset, and hands the stored text on to what follows.
#include "fixture.hpp"
#include "pollers/manual_match_poller.hpp"
#include "pollers/poll.hpp"
#include "zuv/verify.hpp"

#include <functional>
#include <map>

using namespace quorel;

namespace {

class StoredOffsets : public test::PollerTest {
 protected:
  void SetUp() override {
    PollerTest::SetUp();
    person("p1", "Ayşe");
    server.set_individuals({test::person_record("p1", "Ayşe")});
  }
};

// 05:30 UTC is 08:30 in Istanbul; 22:10 UTC of the day before is already the 15th there.
TEST_F(StoredOffsets, EveryWriterStoresTheSameInstantAtTheLocalOffset) {
  using Writer = std::function<std::expected<std::vector<db::Activity>, std::string>()>;
  struct Case {
    const char* writer;
    bool manual;
    Writer run;
  };
  const std::vector<Case> cases = {
      {"activity poller", false,
       [this]() -> std::expected<std::vector<db::Activity>, std::string> {
         auto r = test::run_async(pollers::poll_once(pool, *client, pollers::PollMode::backfill, services, clock));
         if (!r) return std::unexpected(r.error().text());
         return r->activities;
       }},
      {"manual-match sweep", true,
       [this] { return test::run_async(pollers::sweep_manual_matches(pool, *client, services, clock)); }},
      {"verification", false,
       [this]() -> std::expected<std::vector<db::Activity>, std::string> {
         auto r = test::run_async(zuv::verify_zuv_activities(pool, *client, 1, services.people, clock));
         if (!r) return std::unexpected(r.error());
         return r->missing_activities;
       }},
  };
  for (const auto& c : cases) {
    run("DELETE FROM activities");
    server.set_activities({record("late", "p1", "2026-12-15T05:30:00Z", c.manual),
                           record("night", "p1", "2026-12-14T22:10:00+00:00", c.manual)});
    auto handed = c.run();
    ASSERT_TRUE(handed) << c.writer << ": " << handed.error();
    std::map<std::string, std::string> times;
    for (const auto& a : *handed) times[a.uuid] = a.activity_time.text();
    EXPECT_EQ(times, (std::map<std::string, std::string>{{"late", "2026-12-15T08:30:00+03:00"},
                                                         {"night", "2026-12-15T01:10:00+03:00"}}))
        << c.writer;
    EXPECT_EQ(text("SELECT group_concat(uuid || '=' || activity_time, ' ') FROM (SELECT * FROM activities ORDER BY uuid)"),
              "late=2026-12-15T08:30:00+03:00 night=2026-12-15T01:10:00+03:00")
        << c.writer;
  }
}

}  // namespace
