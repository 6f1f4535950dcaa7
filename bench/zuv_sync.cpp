// Syncing 10,000 people and 100,000 activities from a loopback Zuv server into a fresh database:
// the people sync in pages of 100 (with its per-page candidate refresh) and, at the same time as at
// start-up, the activity list read in pages of 1000; then those activities stored through the
// activity store in one call, as the poller stores what its pages brought (people check,
// canonical lookups, inserts). Beside it, in turns in the same run, its two floors: the same
// pages fetched from the same server by a minimal client (one libcurl handle, the bodies kept,
// the next link found by a text search, nothing decoded), and the same rows inserted plainly in
// one transaction. Prints the medians, then "ratio" (the
// sync over the slower floor) and "goal" (1.3 times the slower floor plus a tenth of the faster,
// over the slower); exits 2 when the goal is not met.
#include "db/async.hpp"
#include "fakes/zuv_server.hpp"
#include "runtime/runtime.hpp"
#include "scratch_db.hpp"
#include "zuv/activity_store.hpp"
#include "zuv/fetch.hpp"
#include "zuv/individuals_sync.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_future.hpp>
#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace {

using namespace quorel;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kPeople = 10000;
constexpr std::size_t kActivities = 100000;
constexpr std::uint32_t kPeoplePage = 100;
constexpr std::uint32_t kActivityPage = 1000;
constexpr int kRounds = 5;

std::vector<db::Individual> make_people() {
  std::vector<db::Individual> out;
  for (std::size_t i = 0; i < kPeople; ++i) {
    db::Individual p;
    p.uuid = fmt::format("9a8b7c6d-1e2f-4a3b-9c4d-{:012}", i);
    p.full_name = fmt::format("Kişi Numara {}", i);
    p.identity_number = fmt::format("{:011}", 10000000000 + i);
    p.individual_type = i % 10 == 0 ? 2 : 1;
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<db::Activity> make_activities() {
  std::vector<db::Activity> out;
  for (std::size_t i = 0; i < kActivities; ++i) {
    db::Activity a;
    a.uuid = fmt::format("5b1d7c9e-2f4a-4c3b-8e6d-{:012}", i);
    a.individual_uuid = fmt::format("9a8b7c6d-1e2f-4a3b-9c4d-{:012}", i % kPeople);
    a.activity_type = i % 2 ? db::ActivityType::exit : db::ActivityType::entry;
    a.activity_time = fmt::format("2025-{:02}-{:02}T{:02}:{:02}:{:02}+03:00", 1 + i / 9000 % 12, 1 + i / 300 % 28,
                                  7 + i / 60 % 10, i % 60, i * 7 % 60);
    a.roi_url = fmt::format("http://10.0.0.5:8000/media/roi/{}.jpg", i);
    a.created_at = a.updated_at = a.activity_time;
    out.push_back(std::move(a));
  }
  return out;
}

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The sync's three steps, each timed from its own start. The people sync and the activity pages
// run together, as at start-up (the initial people sync and the poller's first walk are two
// tasks); the store follows once both are done, so its people check finds everyone stored.
struct SyncTimes {
  double people = 0;
  double activity_pages = 0;
  double together = 0;  // people and activity pages, start to the later end
  double store = 0;
  double total() const { return together + store; }
};

runtime::awaitable<void> sync_people(const zuv::ApiClient& client, std::shared_ptr<db::Pool> pool,
                                     const zuv::PersonServices& services, double& took) {
  const auto t0 = Clock::now();
  auto people_synced = co_await zuv::sync_zuv_individuals(client, std::move(pool), std::nullopt, kPeoplePage, services);
  if (!people_synced) throw std::runtime_error(people_synced.error().text());
  took = seconds_since(t0);
}

// As the poller does: the new activities of every page first, then one store.
runtime::awaitable<void> fetch_activity_pages(const zuv::ApiClient& client, std::vector<db::Activity>& fetched,
                                              double& took) {
  const auto t0 = Clock::now();
  auto page = co_await zuv::fetch_activities(client, 1, kActivityPage, false);
  for (;;) {
    if (!page) throw std::runtime_error(zuv::to_string(page.error()));
    std::move(page->results.begin(), page->results.end(), std::back_inserter(fetched));
    if (!page->next) break;
    page = co_await zuv::fetch_activity_page(client, zuv::next_page_path(*page->next));
  }
  took = seconds_since(t0);
}

runtime::awaitable<std::uint64_t> sync_all(const zuv::ApiClient& client, std::shared_ptr<db::Pool> pool,
                                           const zuv::PersonServices& services, SyncTimes& times) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto t0 = Clock::now();
  std::vector<db::Activity> fetched;
  co_await (sync_people(client, pool, services, times.people) &&
            fetch_activity_pages(client, fetched, times.activity_pages));
  times.together = seconds_since(t0);
  t0 = Clock::now();
  auto done = co_await zuv::store_zuv_activities(client, pool, fetched, false, services);
  if (!done) throw std::runtime_error(done.error().text());
  times.store = seconds_since(t0);
  co_return done->changed;
}

// Runs a task on the program's runtime (as many loop threads as the program starts with), so the
// people sync and the activity pages may each take a thread as the program's two tasks do.
template <class T>
T run(runtime::Runtime& rt, runtime::awaitable<T> task) {
  return boost::asio::co_spawn(rt.executor(), std::move(task), boost::asio::use_future).get();
}

// ---- the fetch floor ------------------------------------------------------------------------

std::size_t keep_body(char* data, std::size_t size, std::size_t count, void* into) {
  static_cast<std::string*>(into)->append(data, size * count);
  return size * count;
}

// The absolute `next` link of a page body, or empty on the last page: the text between the quotes
// after "next":, which the server writes without escapes.
std::string next_link(const std::string& body) {
  auto at = body.find("\"next\":");
  if (at == std::string::npos) return {};
  at += 7;
  while (at < body.size() && body[at] == ' ') ++at;
  if (at >= body.size() || body[at] != '"') return {};
  auto end = body.find('"', at + 1);
  if (end == std::string::npos) return {};
  return body.substr(at + 1, end - at - 1);
}

// Walks both lists with one handle (one kept-alive connection); answers the bytes received.
std::size_t fetch_floor(const std::string& base, const std::string& token) {
  CURL* curl = curl_easy_init();
  if (!curl) throw std::runtime_error("curl_easy_init");
  std::string auth = "Authorization: Bearer " + token;
  curl_slist* headers = curl_slist_append(nullptr, auth.c_str());
  std::string body;
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keep_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  std::size_t bytes = 0;
  for (const auto& first : {base + zuv::individuals_first_page_path(kPeoplePage),
                            base + zuv::activities_by_time_path(1, kActivityPage, false)}) {
    for (std::string url = first; !url.empty(); url = next_link(body)) {
      body.clear();
      curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
      long status = 0;
      if (curl_easy_perform(curl) != CURLE_OK || curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK ||
          status != 200)
        throw std::runtime_error("fetch floor: " + url);
      bytes += body.size();
    }
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return bytes;
}

// ---- the insert floor -----------------------------------------------------------------------

// The same rows, one prepared statement per row, one transaction.
void plain_insert(db::Pool& pool, const std::vector<db::Individual>& ps, const std::vector<db::Activity>& as) {
  auto conn = pool.acquire();
  if (!conn) throw std::runtime_error(conn.error());
  auto& c = **conn;
  auto tx = db::Transaction::immediate(c);
  if (!tx) throw std::runtime_error(tx.error());
  auto person = c.prepare(
      "INSERT INTO individuals (uuid, full_name, identity_number, individual_type, visible_weekdays, "
      "show_in_planning, sort_order, source) VALUES (?1, ?2, ?3, ?4, 127, 1, NULL, 'zuv')");
  if (!person) throw std::runtime_error(person.error());
  for (const auto& p : ps) {
    person->reset();
    if (!person->bind_all(p.uuid, p.full_name, p.identity_number, p.individual_type) || !person->run())
      throw std::runtime_error("person insert");
  }
  auto act = c.prepare(
      "INSERT INTO activities (uuid, individual_uuid, activity_type, activity_time, is_matched_manually, "
      "manual_match_time, manual_match_similarity_score, roi_url, server_created_at, server_updated_at, "
      "local_inserted_at) VALUES (?1, ?2, ?3, ?4, 0, NULL, NULL, ?5, ?6, ?7, datetime('now'))");
  if (!act) throw std::runtime_error(act.error());
  for (const auto& a : as) {
    act->reset();
    if (!act->bind_all(a.uuid, a.individual_uuid, db::activity_type_text(a.activity_type), a.activity_time, a.roi_url,
                       a.created_at, a.updated_at) ||
        !act->run())
      throw std::runtime_error("activity insert");
  }
  if (!tx->commit()) throw std::runtime_error("commit");
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::int64_t count(db::Pool& pool, const char* sql) {
  auto conn = pool.acquire();
  if (!conn) throw std::runtime_error(conn.error());
  auto n = (*conn)->query_value<std::int64_t>(sql);
  if (!n || !*n) throw std::runtime_error("count");
  return **n;
}

}  // namespace

int main() try {
  fakes::FakeZuvServer server;
  const auto ps = make_people();
  const auto as = make_activities();
  server.set_individuals(ps);
  server.set_activities(as);
  // The floor inserts the activities in the order the server lists them, which is the order the
  // sync stores them in (the order of inserts decides how the uuid index grows).
  auto listed = as;
  std::stable_sort(listed.begin(), listed.end(),
                   [](const db::Activity& a, const db::Activity& b) { return a.activity_time > b.activity_time; });
  runtime::Runtime rt;
  auto client = zuv::ApiClient::create(server.base_url());
  if (!client) throw std::runtime_error(client.error());
  if (!run(rt, client->sign_in(server.username(), server.password()))) throw std::runtime_error("sign-in");
  client->set_credentials(server.username(), server.password());
  const auto services = zuv::default_person_services();
  const auto token = client->tokens().access.value_or("");

  // The server writes each page once and keeps it: a first walk, not timed, so that no turn pays
  // for the server's own writing.
  const std::size_t bytes = fetch_floor(server.base_url(), token);

  std::vector<double> sync_s, people_s, pages_s, together_s, store_s, fetch_s, insert_s;
  for (int round = 0; round < kRounds; ++round) {
    {
      bench::ScratchDb db;
      if (!db.error.empty()) throw std::runtime_error(db.error);
      SyncTimes times;
      const auto stored = run(rt, sync_all(*client, db.pool, services, times));
      if (stored != kActivities || count(*db.pool, "SELECT COUNT(*) FROM individuals") != std::int64_t{kPeople})
        throw std::runtime_error("the sync did not store every row");
      sync_s.push_back(times.total());
      people_s.push_back(times.people);
      pages_s.push_back(times.activity_pages);
      together_s.push_back(times.together);
      store_s.push_back(times.store);
    }
    auto t0 = Clock::now();
    fetch_floor(server.base_url(), token);
    fetch_s.push_back(seconds_since(t0));
    {
      bench::ScratchDb db;
      if (!db.error.empty()) throw std::runtime_error(db.error);
      t0 = Clock::now();
      plain_insert(*db.pool, ps, listed);
      insert_s.push_back(seconds_since(t0));
    }
  }
  const double sync = median(sync_s), fetch = median(fetch_s), insert = median(insert_s);
  const double slower = std::max(fetch, insert), faster = std::min(fetch, insert);
  const double ratio = sync / slower;
  const double goal = (1.3 * slower + 0.1 * faster) / slower;
  std::printf(
      "sync of %zu people and %zu activities  %7.3f s  (people %.3f s and activity pages %.3f s together %.3f s, "
      "store %.3f s)\n",
      kPeople, kActivities, sync, median(people_s), median(pages_s), median(together_s), median(store_s));
  std::printf("floor: fetch of the same pages (%zu B)  %7.3f s\n", bytes, fetch);
  std::printf("floor: one-transaction insert            %7.3f s\n", insert);
  std::printf("median of %d rounds; ratio %.2fx (sync over the slower floor) goal %.2fx %s\n", kRounds, ratio, goal,
              ratio <= goal ? "met" : "NOT met");
  return ratio <= goal ? 0 : 2;
} catch (const std::exception& e) {
  std::fprintf(stderr, "bench_zuv_sync: %s\n", e.what());
  return 1;
}
