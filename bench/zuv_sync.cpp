// Syncing 10,000 people and 100,000 activities from a loopback Zuv server into a fresh database:
// the people sync in pages of 100 (with its per-page candidate refresh), then the activity list
// read in pages of 1000 and stored through the activity store in one call, as the poller stores
// what its pages brought (people check, canonical lookups, inserts). Beside it, the same rows
// inserted plainly in one transaction; the counter "ratio" is the sync's speed relative to that
// plain insert (plain insert time over sync time: 0.5 means the sync takes twice as long).
#include "db/async.hpp"
#include "db/queries/sql_builder.hpp"
#include "fakes/zuv_server.hpp"
#include "scratch_db.hpp"
#include "zuv/activity_store.hpp"
#include "zuv/fetch.hpp"
#include "zuv/individuals_sync.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include <chrono>
#include <stdexcept>

namespace {

using namespace quorel;

constexpr std::size_t kPeople = 10000;
constexpr std::size_t kActivities = 100000;

std::vector<db::Individual> people() {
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

std::vector<db::Activity> activities() {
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

runtime::awaitable<std::uint64_t> sync_all(const zuv::ApiClient& client, std::shared_ptr<db::Pool> pool,
                                           const zuv::PersonServices& services) {
  auto people_synced = co_await zuv::sync_zuv_individuals(client, pool, std::nullopt, 100, services);
  if (!people_synced) throw std::runtime_error(people_synced.error().text());
  // As the poller does: the new activities of every page first, then one store.
  std::vector<db::Activity> fetched;
  auto page = co_await zuv::fetch_activities(client, 1, 1000, false);
  for (;;) {
    if (!page) throw std::runtime_error(zuv::to_string(page.error()));
    std::move(page->results.begin(), page->results.end(), std::back_inserter(fetched));
    if (!page->next) break;
    page = co_await zuv::fetch_activity_page(client, zuv::next_page_path(*page->next));
  }
  auto done = co_await zuv::store_zuv_activities(client, pool, fetched, false, services);
  if (!done) throw std::runtime_error(done.error().text());
  co_return done->changed;
}

template <class T>
T run(runtime::awaitable<T> task) {
  boost::asio::io_context ctx;
  T out{};
  std::exception_ptr error;
  boost::asio::co_spawn(ctx, std::move(task), [&](std::exception_ptr e, T v) {
    error = e;
    out = v;
  });
  ctx.run();
  if (error) std::rethrow_exception(error);
  return out;
}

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

void BM_zuv_sync_people_and_activities(benchmark::State& state) {
  fakes::FakeZuvServer server;
  auto ps = people();
  auto as = activities();
  server.set_individuals(ps);
  server.set_activities(as);
  auto client = zuv::ApiClient::create(server.base_url());
  if (!client) {
    state.SkipWithError(client.error().c_str());
    return;
  }
  client->set_credentials(server.username(), server.password());
  auto services = zuv::default_person_services();
  double sync_s = 0, plain_s = 0;
  for (auto _ : state) {
    state.PauseTiming();
    bench::ScratchDb sync_db;
    bench::ScratchDb plain_db;
    if (!sync_db.error.empty() || !plain_db.error.empty()) {
      state.SkipWithError("scratch database");
      return;
    }
    state.ResumeTiming();
    auto t0 = std::chrono::steady_clock::now();
    auto stored = run(sync_all(*client, sync_db.pool, services));
    auto t1 = std::chrono::steady_clock::now();
    plain_insert(*plain_db.pool, ps, as);
    auto t2 = std::chrono::steady_clock::now();
    if (stored != kActivities) {
      state.SkipWithError("the sync did not store every activity");
      return;
    }
    sync_s += std::chrono::duration<double>(t1 - t0).count();
    plain_s += std::chrono::duration<double>(t2 - t1).count();
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["sync_s"] = sync_s / n;
  state.counters["plain_insert_s"] = plain_s / n;
  state.counters["ratio"] = sync_s > 0 ? plain_s / sync_s : 0;
}

}  // namespace

BENCHMARK(BM_zuv_sync_people_and_activities)->Iterations(1)->Unit(benchmark::kMillisecond);
