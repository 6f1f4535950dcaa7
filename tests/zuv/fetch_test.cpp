#include "zuv/fetch.hpp"
#include "zuv_fixture.hpp"

#include <fmt/format.h>

#include <algorithm>

using namespace quorel;
using test::text;

namespace {

std::vector<db::Activity> make_activities(int n) {
  std::vector<db::Activity> out;
  for (int i = 0; i < n; ++i) {
    db::Activity a;
    a.uuid = fmt::format("act-{:03}", i);
    a.individual_uuid = fmt::format("person-{}", i % 4);
    a.activity_type = i % 2 ? db::ActivityType::exit : db::ActivityType::entry;
    a.activity_time = fmt::format("2025-03-04T{:02}:{:02}:00+03:00", 8 + i / 60, i % 60);
    a.is_matched_manually = i % 5 == 0;
    a.created_at = a.updated_at = a.activity_time;
    out.push_back(a);
  }
  return out;
}

}  // namespace

class ZuvFetch : public test::ZuvTest {
 protected:
  void SetUp() override { hold_credentials(); }
};

// The list is walked by `next` to its end; the links name another address, yet every request
// goes to the configured server.
TEST_F(ZuvFetch, ActivitiesArePagedToTheEnd) {
  server.set_activities(make_activities(25));
  server.set_link_base("http://zuv-server.example:8000");
  auto page = test::run_async(zuv::fetch_activities(client, 1, 4, false));
  std::vector<std::string> seen;
  for (int pages = 1;; ++pages) {
    ASSERT_TRUE(page) << text(page.error());
    EXPECT_EQ(page->count, 20u);
    for (const auto& a : page->results) seen.push_back(a.activity_time.text());
    if (!page->next) {
      EXPECT_EQ(pages, 5);
      break;
    }
    ASSERT_TRUE(page->next->starts_with("http://zuv-server.example:8000/")) << *page->next;
    ASSERT_LT(pages, 10);
    page = test::run_async(zuv::fetch_activity_page(client, zuv::next_page_path(*page->next)));
  }
  ASSERT_EQ(seen.size(), 20u);
  EXPECT_TRUE(std::is_sorted(seen.rbegin(), seen.rend()));  // newest first
  auto requests = server.http().requests();
  EXPECT_EQ(requests[1].target,
            "/api/activities/individual-activity/?page=1&page_size=4&ordering=-activity_time&is_matched_manually=false");
  EXPECT_EQ(requests.back().target,
            "/api/activities/individual-activity/?page=5&page_size=4&ordering=-activity_time&is_matched_manually=false");
}

TEST_F(ZuvFetch, ListPaths) {
  EXPECT_EQ(zuv::activities_by_time_path(1, 20, false),
            "/api/activities/individual-activity/?page=1&page_size=20&ordering=-activity_time&is_matched_manually=false");
  EXPECT_EQ(zuv::activities_by_time_path(1, 20, true),
            "/api/activities/individual-activity/?page=1&page_size=20&ordering=-activity_time&is_matched_manually=true");
  EXPECT_EQ(zuv::activities_by_arrival_path(1, 20, false),
            "/api/activities/individual-activity/?page=1&page_size=20&ordering=-id&is_matched_manually=false");
  EXPECT_EQ(zuv::manually_matched_activities_path(2, 5),
            "/api/activities/individual-activity/?page=2&page_size=5&is_matched_manually=true&ordering=-id");
  EXPECT_EQ(zuv::individuals_first_page_path(500), "/api/activities/bkmsy-individuals/?page=1&page_size=500");

  server.set_activities(make_activities(12));
  auto matched = test::run_async(zuv::fetch_manually_matched_activities(client, 1, 2));
  ASSERT_TRUE(matched) << text(matched.error());
  EXPECT_EQ(matched->count, 3u);
  ASSERT_EQ(matched->results.size(), 2u);
  EXPECT_EQ(matched->results[0].uuid, "act-010");  // newest record first
  EXPECT_TRUE(matched->results[0].is_matched_manually);

  // Received newest time first: by arrival the oldest reading heads the list, by time the newest.
  auto received = make_activities(12);
  std::reverse(received.begin(), received.end());
  server.set_activities(received);
  auto first_uuids = [&](const std::string& path) {
    auto page = test::run_async(zuv::fetch_activity_page(client, path));
    std::vector<std::string> out;
    if (!page) return std::vector<std::string>{text(page.error())};
    for (const auto& a : page->results) out.push_back(a.uuid);
    return out;
  };
  EXPECT_EQ(first_uuids(zuv::activities_by_arrival_path(1, 3, false)), (std::vector<std::string>{"act-001", "act-002", "act-003"}));
  EXPECT_EQ(first_uuids(zuv::activities_by_arrival_path(1, 2, true)), (std::vector<std::string>{"act-000", "act-005"}));
  EXPECT_EQ(first_uuids(zuv::activities_by_time_path(1, 3, false)), (std::vector<std::string>{"act-011", "act-009", "act-008"}));
}

TEST_F(ZuvFetch, PeoplePages) {
  std::vector<db::Individual> people;
  for (int i = 0; i < 5; ++i) {
    db::Individual p;
    p.uuid = "p" + std::to_string(i);
    p.full_name = "K*** " + std::to_string(i);
    p.individual_type = 1 + i % 2;
    people.push_back(p);
  }
  server.set_individuals(people);
  std::vector<std::string> uuids;
  std::string path = zuv::individuals_first_page_path(2);
  for (;;) {
    auto page = test::run_async(zuv::fetch_zuv_individuals(client, path));
    ASSERT_TRUE(page) << text(page.error());
    for (const auto& p : page->results) uuids.push_back(p.uuid);
    if (!page->next) break;
    path = zuv::next_page_path(*page->next);
  }
  EXPECT_EQ(uuids, (std::vector<std::string>{"p0", "p1", "p2", "p3", "p4"}));
}

TEST_F(ZuvFetch, AnEmptyLastPageIsValidAndAnyOtherStatusIsAnError) {
  auto empty = test::run_async(zuv::fetch_activities(client, 1, 10, true));
  ASSERT_TRUE(empty) << text(empty.error());
  EXPECT_TRUE(empty->results.empty());
  EXPECT_FALSE(empty->next);

  server.script("/api/activities/individual-activity/", {fakes::FakeResponse{204, {}, ""}});
  auto no_content = test::run_async(zuv::fetch_activities(client, 1, 10, true));
  ASSERT_FALSE(no_content);
  EXPECT_EQ(text(no_content.error()), "bad status 204: ");
}

TEST(ZuvNextPagePath, KeepsPathAndQueryOnly) {
  struct Case {
    std::string link;
    std::string path;
  };
  const Case cases[] = {
      {"http://10.0.0.5:8000/api/activities/individual-activity/?page=2&page_size=20",
       "/api/activities/individual-activity/?page=2&page_size=20"},
      {"https://zuv.example?page=3", "/?page=3"},
      {"http://zuv.example:8000", "/"},
      {"?page=2", "/?page=2"},
      {"api/x/?page=2", "/api/x/?page=2"},
      {"/api/x/?page=2", "/api/x/?page=2"},
      {"", "/"},
      {"  \n ", "/"},
      {" \thttp://h/api/?page=4\r\n", "/api/?page=4"},
      {"\xC2\xA0/api/?page=5\xE3\x80\x80", "/api/?page=5"},
      {"http://h/a/?next=http://other/b", "/a/?next=http://other/b"},
  };
  for (const auto& c : cases) EXPECT_EQ(zuv::next_page_path(c.link), c.path) << c.link;
}
