// Pages the activity polls read from a loopback Zuv server, and whether they take every reading,
// for three walks in the same run: this build's walk by arrival, 6ec6e2b6's walk by arrival (ended
// by the first stored reading, or by a page older than the cutoff) and 0d1ef19d's walk by activity
// time (kept for a server that refuses the order of arrival). Two worlds, polled once a second:
// - idle: stored readings, one an hour old, N stamped ahead of the clock (a camera that writes
//   its local time as UTC: its last three hours) and M of the last five minutes, each stored as it
//   arrived; twenty polls with nothing new, then one with a new ordinary reading;
// - busy: 2,000 readings over five minutes, plainly, with a third of them stamped three hours
//   ahead, or with every tenth record committed up to 10 s after those with higher ids.
// Page counts do not depend on the machine or the build.
#include "db/connection.hpp"
#include "db/queries/activities.hpp"
#include "fakes/zuv_server.hpp"
#include "pollers/poll.hpp"
#include "runtime/clock.hpp"
#include "scratch_db.hpp"
#include "util/calendar.hpp"
#include "zuv/activity_store.hpp"
#include "zuv/fetch.hpp"

#include "run_to_end.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <unordered_set>

namespace {

using namespace quorel;
using namespace std::chrono;
using Time = system_clock::time_point;

constexpr const char* kPerson = "9a8b7c6d-1e2f-4a3b-9c4d-000000000001";

std::string stamp(Time t) { return fmt::format("{:%FT%T}+00:00", util::utc_tm(floor<seconds>(t))); }

db::Activity reading(std::string uuid, Time at) {
  db::Activity a;
  a.uuid = std::move(uuid);
  a.individual_uuid = kPerson;
  a.activity_time = stamp(at);
  a.created_at = a.updated_at = a.activity_time;
  return a;
}

// A reading of the server's list: listed from the moment its record is committed, in the order of
// its record id (the order of the world's list).
struct Listed {
  db::Activity reading;
  Time committed;
};

enum class Walk { mine, arrival_6ec6e2b6, time_0d1ef19d };

// 6ec6e2b6's walk, as it was: newest record first; the first stored reading ends it, a reading
// older than the cutoff is passed over, a page with nothing at or after the cutoff ends it.
runtime::awaitable<std::expected<pollers::PollOutcome, std::string>> poll_6ec6e2b6(
    std::shared_ptr<db::Pool> pool, const zuv::ApiClient& client, const pollers::PollerServices& services, Time now) {
  pollers::PollOutcome out;
  std::unordered_set<std::string> taken;
  const auto cutoff = pollers::poll_cutoff(now, pollers::PollMode::normal);
  std::string path = zuv::activities_by_arrival_path(1, pollers::kPollPageSize, false);
  while (true) {
    auto page = co_await zuv::fetch_activity_page(client, path);
    if (!page) co_return std::unexpected(zuv::to_string(page.error()));
    ++out.pages_fetched;
    std::erase_if(page->results, [&taken](const db::Activity& a) { return taken.contains(a.uuid); });
    std::vector<std::string> uuids;
    for (const auto& a : page->results) uuids.push_back(a.uuid);
    auto stored = db::select_known_activity_uuids(*pool, uuids);
    if (!stored) co_return std::unexpected(stored.error());
    bool met_stored = false, older = false, recent = false;
    for (const auto& a : page->results) {
      if (stored->contains(a.uuid)) {
        met_stored = true;
        break;
      }
      const auto& when = a.activity_time.value();
      if (!when) continue;
      if (when->instant < cutoff) {
        older = true;
        continue;
      }
      recent = true;
      if (taken.insert(a.uuid).second) out.activities.push_back(a);
    }
    if (met_stored || (older && !recent) || !page->next || out.pages_fetched >= pollers::kMaxPollPages) break;
    path = zuv::next_page_path(*page->next);
  }
  std::reverse(out.activities.begin(), out.activities.end());
  for (auto& a : out.activities) a.local_inserted_at = util::rfc3339_utc(now);
  auto written = co_await zuv::store_zuv_activities(client, pool, out.activities, false, services.people);
  if (!written) co_return std::unexpected(written.error().text());
  co_return out;
}

class World {
 public:
  explicit World(Walk walk) : walk_(walk) {
    if (!scratch_.error.empty()) throw std::runtime_error(scratch_.error);
    auto conn = scratch_.pool->acquire();
    if (!conn) throw std::runtime_error(conn.error());
    if (!(*conn)->execute("INSERT INTO individuals (uuid, full_name, individual_type, source) VALUES (?1, 'Ayşe', 1, 'zuv')",
                          std::string(kPerson)))
      throw std::runtime_error("person insert");
    auto client = zuv::ApiClient::create(server_.base_url());
    if (!client) throw std::runtime_error(client.error());
    client_.emplace(std::move(*client));
    client_->set_credentials(server_.username(), server_.password());
    run_.arrival_refused = walk == Walk::time_0d1ef19d;
  }

  // Readings stored already, each as a poll stored it when it arrived.
  void store_as_arrived(const std::vector<Listed>& readings) {
    auto conn = scratch_.pool->acquire();
    if (!conn) throw std::runtime_error(conn.error());
    auto& c = **conn;
    auto tx = db::Transaction::immediate(c);
    if (!tx) throw std::runtime_error(tx.error());
    auto act = c.prepare(
        "INSERT INTO activities (uuid, individual_uuid, activity_type, activity_time, is_matched_manually, "
        "server_created_at, server_updated_at, local_inserted_at) VALUES (?1, ?2, 'entry', ?3, 0, ?3, ?3, ?4)");
    if (!act) throw std::runtime_error(act.error());
    for (const auto& l : readings) {
      act->reset();
      if (!act->bind_all(l.reading.uuid, l.reading.individual_uuid, l.reading.activity_time,
                         util::rfc3339_utc(l.committed)) ||
          !act->run())
        throw std::runtime_error("activity insert");
    }
    if (!tx->commit()) throw std::runtime_error("commit");
    for (const auto& l : readings) list_.push_back(l);
  }
  void list(std::vector<Listed> readings) { std::move(readings.begin(), readings.end(), std::back_inserter(list_)); }

  struct Poll {
    std::uint32_t pages = 0;
    std::vector<std::string> taken;
  };
  Poll poll(Time at) {
    clock_->set_system_now(at);
    std::vector<db::Activity> visible;
    for (const auto& l : list_)
      if (l.committed <= at) visible.push_back(l.reading);
    server_.set_activities(std::move(visible));
    Poll out;
    std::expected<pollers::PollOutcome, std::string> r = std::unexpected(std::string());
    if (walk_ == Walk::arrival_6ec6e2b6) {
      r = bench::run_to_end(poll_6ec6e2b6(scratch_.pool, *client_, services_, at));
    } else {
      auto polled = bench::run_to_end(
          pollers::poll_once(scratch_.pool, *client_, pollers::PollMode::normal, services_, clock_, &run_));
      if (polled)
        r = std::move(*polled);
      else
        r = std::unexpected(polled.error().text());
    }
    if (!r) throw std::runtime_error(r.error());
    out.pages = r->pages_fetched;
    for (const auto& a : r->activities) out.taken.push_back(a.uuid);
    return out;
  }
  const std::vector<Listed>& listed() const { return list_; }

 private:
  Walk walk_;
  bench::ScratchDb scratch_;
  fakes::FakeZuvServer server_;
  std::optional<zuv::ApiClient> client_;
  pollers::PollerServices services_ = pollers::default_poller_services();
  std::shared_ptr<runtime::ManualClock> clock_ = std::make_shared<runtime::ManualClock>();
  pollers::PollRun run_;
  std::vector<Listed> list_;
};

const Time kNow = Time(floor<seconds>(sys_days(year(2026) / December / 15) + hours(7)));

struct Idle {
  double average = 0;
  std::uint32_t most = 0;
  std::uint32_t with_new = 0;
  bool new_taken = false;
};

Idle idle(Walk walk, int ahead, int recent) {
  World w(walk);
  std::vector<Listed> stored{{reading("base", kNow - hours(1)), kNow - hours(1)}};
  // Ahead of the clock, all of them: those of the last three hours, several a second when many,
  // each stored as it arrived three hours before its stamp.
  for (int i = 0; i < ahead; ++i) {
    auto at = kNow + hours(3) - seconds(std::int64_t{ahead - i} * 10799 / ahead);
    stored.push_back({reading(fmt::format("ahead-{:05}", i), at), at - hours(3)});
  }
  for (int i = 0; i < recent; ++i) {
    auto at = kNow - seconds(299 - i);
    stored.push_back({reading(fmt::format("recent-{:03}", i), at), at});
  }
  std::sort(stored.begin() + 1, stored.end(), [](const Listed& a, const Listed& b) { return a.committed < b.committed; });
  w.store_as_arrived(stored);
  Idle out;
  constexpr int kPolls = 20;
  std::uint32_t pages = 0;
  for (int i = 0; i < kPolls; ++i) {
    auto p = w.poll(kNow + seconds(i));
    if (!p.taken.empty()) throw std::runtime_error("a poll found something new in a list up to date");
    pages += p.pages;
    out.most = std::max(out.most, p.pages);
  }
  out.average = static_cast<double>(pages) / kPolls;
  const auto at = kNow + seconds(kPolls);
  w.list({{reading("ordinary", at), at}});
  auto p = w.poll(at + seconds(1));
  out.with_new = p.pages;
  out.new_taken = std::find(p.taken.begin(), p.taken.end(), "ordinary") != p.taken.end();
  return out;
}

enum class Stream { plain, third_ahead, late_commits };

struct Busy {
  double average = 0;
  std::uint32_t most = 0;
  std::size_t missed = 0;  // never taken
  std::size_t late = 0;    // taken, but not by the first poll after their commit
};

Busy busy(Walk walk, Stream stream) {
  World w(walk);
  std::vector<Listed> base;
  for (int i = 0; i < 100; ++i) base.push_back({reading(fmt::format("base-{:03}", i), kNow - hours(1) + seconds(i)), kNow - hours(1) + seconds(i)});
  w.store_as_arrived(base);
  constexpr int kReadings = 2000;
  constexpr auto kSpan = minutes(5);
  std::vector<Listed> arriving;
  for (int i = 0; i < kReadings; ++i) {
    Time id_at = kNow + duration_cast<system_clock::duration>(kSpan) * i / kReadings;
    Time stamped = stream == Stream::third_ahead && i % 3 == 0 ? id_at + hours(3) : id_at;
    Time committed = id_at;
    if (stream == Stream::late_commits && i % 10 == 3) committed += milliseconds(2500 * ((i / 10) % 4 + 1));
    arriving.push_back({reading(fmt::format("n-{:04}", i), stamped), committed});
  }
  w.list(arriving);
  std::map<std::string, Time> first_poll;
  std::map<std::string, Time> taken_at;
  Busy out;
  std::uint32_t pages = 0, polls = 0;
  for (auto t = kNow; t <= kNow + kSpan + seconds(15); t += seconds(1)) {
    for (const auto& l : arriving)
      if (l.committed <= t) first_poll.emplace(l.reading.uuid, t);
    auto p = w.poll(t);
    pages += p.pages;
    ++polls;
    out.most = std::max(out.most, p.pages);
    for (const auto& u : p.taken) taken_at.emplace(u, t);
  }
  out.average = static_cast<double>(pages) / polls;
  for (const auto& l : arriving) {
    auto got = taken_at.find(l.reading.uuid);
    if (got == taken_at.end()) ++out.missed;
    else if (got->second != first_poll.at(l.reading.uuid)) ++out.late;
  }
  return out;
}

const char* walk_name(Walk w) {
  switch (w) {
    case Walk::mine:
      return "this build";
    case Walk::arrival_6ec6e2b6:
      return "6ec6e2b6";
    case Walk::time_0d1ef19d:
      break;
  }
  return "0d1ef19d";
}

}  // namespace

int main() {
  const Walk walks[] = {Walk::mine, Walk::arrival_6ec6e2b6, Walk::time_0d1ef19d};
  bool met = true;
  std::printf("idle: pages a poll with nothing new (average / most of 20), then with one new reading (taken)\n");
  std::printf("%-7s %-7s", "ahead", "recent");
  for (auto w : walks) std::printf(" | %-26s", walk_name(w));
  std::printf("\n");
  for (int ahead : {0, 100, 2000, 20000}) {
    for (int recent : {0, 300}) {
      std::printf("%-7d %-7d", ahead, recent);
      for (auto w : walks) {
        auto r = idle(w, ahead, recent);
        std::printf(" | %-26s", fmt::format("{:.2f} / {} ; {} ({})", r.average, r.most, r.with_new, r.new_taken ? "yes" : "no").c_str());
        if (w == Walk::mine) met = met && r.average <= 2 && r.new_taken;
      }
      std::printf("\n");
    }
  }
  std::printf("\nbusy: 2,000 readings in 5 minutes, a poll a second: pages a poll (average / most), readings missed, taken late\n");
  std::printf("%-14s", "stream");
  for (auto w : walks) std::printf(" | %-26s", walk_name(w));
  std::printf("\n");
  const std::pair<Stream, const char*> streams[] = {
      {Stream::plain, "plain"}, {Stream::third_ahead, "a third ahead"}, {Stream::late_commits, "late commits"}};
  for (const auto& [stream, name] : streams) {
    std::printf("%-14s", name);
    for (auto w : walks) {
      auto r = busy(w, stream);
      std::printf(" | %-26s", fmt::format("{:.2f} / {} ; {} missed, {} late", r.average, r.most, r.missed, r.late).c_str());
      if (w == Walk::mine) met = met && r.average <= 5 && r.missed == 0 && r.late == 0;
    }
    std::printf("\n");
  }
  std::printf("goal: this build at most 2 pages idle and 5 busy on average, every reading taken by the next poll: %s\n",
              met ? "met" : "NOT met");
  return met ? 0 : 2;
}
