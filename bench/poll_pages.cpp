// Pages one activity poll reads from a loopback Zuv server, walking the list by arrival (newest
// record first) beside the walk by activity time (the one kept for a server that refuses the
// order of arrival), in the same run. The stored readings: one an hour old, N stamped ahead of the
// clock (a camera that writes its local time as UTC: its last three hours) and M of the last five
// minutes. For each, the pages of a poll with nothing new, and of the poll after one new ordinary
// reading arrives, with whether it took that reading. Page counts do not depend on the machine or
// the build.
#include "db/connection.hpp"
#include "fakes/zuv_server.hpp"
#include "pollers/poll.hpp"
#include "runtime/clock.hpp"
#include "scratch_db.hpp"
#include "util/calendar.hpp"

#include "run_to_end.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace {

using namespace quorel;
using namespace std::chrono;

std::string stamp(sys_seconds t) { return fmt::format("{:%FT%T}+00:00", util::utc_tm(t)); }

db::Activity reading(std::string uuid, sys_seconds at) {
  db::Activity a;
  a.uuid = std::move(uuid);
  a.individual_uuid = "9a8b7c6d-1e2f-4a3b-9c4d-000000000001";
  a.activity_time = stamp(at);
  a.created_at = a.updated_at = a.activity_time;
  return a;
}

void store_plainly(db::Pool& pool, const std::vector<db::Activity>& as) {
  auto conn = pool.acquire();
  if (!conn) throw std::runtime_error(conn.error());
  auto& c = **conn;
  auto tx = db::Transaction::immediate(c);
  if (!tx) throw std::runtime_error(tx.error());
  if (!c.execute("INSERT OR IGNORE INTO individuals (uuid, full_name, individual_type, source) VALUES (?1, 'Ayşe', 1, 'zuv')",
                 as.front().individual_uuid))
    throw std::runtime_error("person insert");
  auto act = c.prepare(
      "INSERT INTO activities (uuid, individual_uuid, activity_type, activity_time, is_matched_manually, "
      "server_created_at, server_updated_at) VALUES (?1, ?2, 'entry', ?3, 0, ?3, ?3)");
  if (!act) throw std::runtime_error(act.error());
  for (const auto& a : as) {
    act->reset();
    if (!act->bind_all(a.uuid, a.individual_uuid, a.activity_time) || !act->run()) throw std::runtime_error("activity insert");
  }
  if (!tx->commit()) throw std::runtime_error("commit");
}

struct Pages {
  std::uint32_t nothing_new = 0;
  std::uint32_t with_new = 0;
  bool new_taken = false;
};

Pages measure(int ahead, int recent, bool by_time) {
  bench::ScratchDb scratch;
  if (!scratch.error.empty()) throw std::runtime_error(scratch.error);
  auto clock = std::make_shared<runtime::ManualClock>();
  const auto now = floor<seconds>(system_clock::now());
  clock->set_system_now(now);
  // In the order the server received them.
  std::vector<db::Activity> list{reading("base", now - hours(1))};
  // Ahead of the clock, all of them: those of the last three hours, several a second when many.
  for (int i = 0; i < ahead; ++i)
    list.push_back(reading(fmt::format("ahead-{:05}", i), now + hours(3) - seconds(std::int64_t{ahead - i} * 10799 / ahead)));
  for (int i = 0; i < recent; ++i) list.push_back(reading(fmt::format("recent-{:03}", i), now - seconds(299 - i)));
  store_plainly(*scratch.pool, list);
  fakes::FakeZuvServer server;
  server.set_activities(list);
  auto client = zuv::ApiClient::create(server.base_url());
  if (!client) throw std::runtime_error(client.error());
  client->set_credentials(server.username(), server.password());
  auto services = pollers::default_poller_services();
  pollers::PollRun run{by_time};

  Pages out;
  auto r = bench::run_to_end(pollers::poll_once(scratch.pool, *client, pollers::PollMode::normal, services, clock, &run));
  if (!r || !r->activities.empty()) throw std::runtime_error("the poll found something new in a list up to date");
  out.nothing_new = r->pages_fetched;
  list.push_back(reading("ordinary", now));
  server.set_activities(list);
  r = bench::run_to_end(pollers::poll_once(scratch.pool, *client, pollers::PollMode::normal, services, clock, &run));
  if (!r) throw std::runtime_error(r.error().text());
  out.with_new = r->pages_fetched;
  out.new_taken = std::any_of(r->activities.begin(), r->activities.end(), [](const db::Activity& a) { return a.uuid == "ordinary"; });
  return out;
}

}  // namespace

int main() {
  std::printf("%-8s %-8s | %-28s | %-28s\n", "ahead", "recent", "by arrival: idle / new (taken)",
              "by time: idle / new (taken)");
  bool met = true;
  for (int ahead : {0, 100, 2000, 20000}) {
    for (int recent : {0, 300}) {
      auto mine = measure(ahead, recent, false);
      auto peer = measure(ahead, recent, true);
      auto cell = [](const Pages& p) {
        return fmt::format("{} / {} ({})", p.nothing_new, p.with_new, p.new_taken ? "yes" : "no");
      };
      std::printf("%-8d %-8d | %-28s | %-28s\n", ahead, recent, cell(mine).c_str(), cell(peer).c_str());
      met = met && mine.nothing_new == 1 && mine.with_new == 1 && mine.new_taken;
    }
  }
  std::printf("goal: one page by arrival, the new reading taken: %s\n", met ? "met" : "NOT met");
  return met ? 0 : 2;
}
