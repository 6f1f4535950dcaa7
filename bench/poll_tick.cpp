// One activity-poll tick with nothing new: the first-run probe, page 1 of the activity list from a
// loopback Zuv server (20 activities, the newest already stored), the stored-uuid lookup, and the
// empty store, over a database holding 100,000 activities.
#include "db/connection.hpp"
#include "fakes/zuv_server.hpp"
#include "pollers/poll.hpp"
#include "scratch_db.hpp"
#include "util/calendar.hpp"

#include "run_to_end.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/chrono.h>
#include <fmt/format.h>

#include <chrono>
#include <stdexcept>

namespace {

using namespace quorel;

constexpr std::size_t kActivities = 100000;

std::vector<db::Activity> activities() {
  std::vector<db::Activity> out;
  auto newest = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  for (std::size_t i = 0; i < kActivities; ++i) {
    db::Activity a;
    a.uuid = fmt::format("5b1d7c9e-2f4a-4c3b-8e6d-{:012}", i);
    a.individual_uuid = fmt::format("9a8b7c6d-1e2f-4a3b-9c4d-{:012}", i % 1000);
    a.activity_type = i % 2 ? db::ActivityType::exit : db::ActivityType::entry;
    a.activity_time = fmt::format("{:%Y-%m-%dT%H:%M:%S}+00:00", util::utc_tm(newest - std::chrono::seconds(7 * i)));
    a.created_at = a.updated_at = a.activity_time;
    out.push_back(std::move(a));
  }
  return out;
}

void store_plainly(db::Pool& pool, const std::vector<db::Activity>& as) {
  auto conn = pool.acquire();
  if (!conn) throw std::runtime_error(conn.error());
  auto& c = **conn;
  // The activities' people are not stored; the pragma only takes effect outside a transaction.
  if (!c.execute_batch("PRAGMA foreign_keys = OFF")) throw std::runtime_error("pragma");
  auto tx = db::Transaction::immediate(c);
  if (!tx) throw std::runtime_error(tx.error());
  auto act = c.prepare(
      "INSERT INTO activities (uuid, individual_uuid, activity_type, activity_time, is_matched_manually, "
      "server_created_at, server_updated_at) VALUES (?1, ?2, ?3, ?4, 0, ?5, ?6)");
  if (!act) throw std::runtime_error(act.error());
  for (const auto& a : as) {
    act->reset();
    if (!act->bind_all(a.uuid, a.individual_uuid, db::activity_type_text(a.activity_type), a.activity_time,
                       a.created_at, a.updated_at) ||
        !act->run())
      throw std::runtime_error("activity insert");
  }
  if (!tx->commit()) throw std::runtime_error("commit");
  if (!c.execute_batch("PRAGMA foreign_keys = ON")) throw std::runtime_error("pragma");
}

void BM_poll_tick_nothing_new(benchmark::State& state) {
  bench::ScratchDb scratch;
  if (!scratch.error.empty()) {
    state.SkipWithError(scratch.error.c_str());
    return;
  }
  auto as = activities();
  store_plainly(*scratch.pool, as);
  fakes::FakeZuvServer server;
  // Received oldest first: the newest record heads the list newest record first.
  server.set_activities({as.rbegin(), as.rend()});
  auto client = zuv::ApiClient::create(server.base_url());
  if (!client) {
    state.SkipWithError(client.error().c_str());
    return;
  }
  client->set_credentials(server.username(), server.password());
  auto services = pollers::default_poller_services();
  for (auto _ : state) {
    auto r = bench::run_to_end(pollers::poll_in_current_mode(scratch.pool, *client, services, nullptr));
    if (!r || !r->activities.empty() || r->pages_fetched != 1) {
      state.SkipWithError("the tick did not find the list up to date");
      return;
    }
  }
}

}  // namespace

BENCHMARK(BM_poll_tick_nothing_new)->Unit(benchmark::kMillisecond)->MinTime(2.0);
