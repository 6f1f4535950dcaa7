// The merge-candidate refresh in its steady state: 10,000 unmerged people (8,000 from the Zuv
// server with masked names and numbers, 2,000 local with clear values), pairs of every evidence
// kind, dismissed and merged rows. Counters: "refresh_ms" per refresh (its pending count comes
// from the refresh itself); "count_ms", a separate pending count, for comparison; "ratio", the
// refresh over a raw SELECT of the same 14 columns, both in the same iterations.
//
// Second: a people sync of 10,000 people from the Zuv server (masked names and numbers) over
// 3,000 local people who have a name and no identity number, so that most pairs rest on the
// name alone (about 67,000 pending candidates at the end). Paged as the sync pages it: each page
// of 100 upserted in its own transaction, then the candidate refresh. Meanwhile another thread
// writes one row every ~50 ms through its own pooled connection (5 s busy timeout), as the audit
// writer and the pollers do. Counters: "sync_s", the whole sync; "writer_max_wait_ms", the
// longest that writer waited for one write (the target is under 1 s); "writer_failures", writes
// that ran out of the busy timeout; "upserts_only_s", its peer, the same pages stored with no
// refresh in the same run, and "ratio", the sync over that peer.
#include "db/queries/people.hpp"
#include "merge/candidates.hpp"
#include "people/names.hpp"
#include "scratch_db.hpp"
#include "zuv/person_services.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <span>
#include <string>
#include <thread>

namespace {

using namespace quorel;

const char* const kFirst[] = {"Ahmet", "Ayşe", "Çiğdem", "İsmail", "Işık", "Öykü", "Ümit", "Şule", "Mehmet", "Zeynep",
                              "Emre", "Elif", "Burak", "Selin", "Kerem", "Derya"};
const char* const kLast[] = {"Yılmaz", "Kaya", "Demir", "Şahin", "Çelik", "Öztürk", "Aydın", "Doğan", "Arslan",
                             "Koç", "Kurt", "Özdemir"};

std::string tc_of(int n) { return fmt::format("{:011}", 10000000000LL + (n * 7919LL) % 99991); }

std::string fill(bench::ScratchDb& d) {
  auto conn = d.pool->acquire();
  if (!conn) return conn.error();
  if (auto r = (*conn)->execute_batch("BEGIN"); !r) return r.error();
  for (int i = 0; i < 10'000; ++i) {
    const bool zuv = i < 8'000;
    const int n = zuv ? i : i - 8'000;
    const std::string name = fmt::format("{} {} {}", kFirst[n % 16], kLast[(n / 16) % 12], n);
    const int type = 1 + (n % 5 == 0);
    if (zuv) {
      const std::string tc = tc_of(n);
      auto r = (*conn)->execute(
          "INSERT INTO individuals (uuid, source, full_name, identity_number, individual_type) VALUES (?1, 'zuv', ?2, ?3, ?4)",
          fmt::format("{:08x}-0000-4000-8000-{:012x}", i, i), people::mask_person_name(name),
          n % 3 == 0 ? std::optional<std::string>() : std::optional(tc.substr(0, 4) + "*****" + tc.substr(9)), type);
      if (!r) return r.error();
    } else {
      // Local n repeats Zuv person n (masked number and name, or the name alone when either side
      // has no number); local 50k+1 shares the number of local 50k, with the same role or, every
      // other time, the other one.
      const std::string tc = tc_of(n % 50 == 1 ? n - 1 : n);
      auto r = (*conn)->execute(
          "INSERT INTO individuals (uuid, source, full_name, full_name_plain, identity_number_plain, individual_type)"
          " VALUES (?1, 'local', ?2, ?3, ?4, ?5)",
          fmt::format("local:{:08x}-0000-4000-8000-{:012x}", i, i), people::mask_person_name(name), name,
          n % 4 == 3 && n % 50 > 1 ? std::optional<std::string>() : std::optional(tc), n % 100 == 1 ? 3 - type : type);
      if (!r) return r.error();
    }
  }
  if (auto r = (*conn)->execute_batch("COMMIT"); !r) return r.error();
  auto first = merge::refresh_merge_candidates(*d.pool);
  if (!first) return first.error();
  if (auto r = (*conn)->execute_batch(
          "UPDATE person_merge_candidates SET status = 'dismissed', decided_at = datetime('now') WHERE rowid % 7 = 0;"
          "UPDATE person_merge_candidates SET status = 'merged', decided_at = datetime('now') WHERE rowid % 11 = 0;"
          "UPDATE individuals SET merged_into_uuid = 'gone' WHERE rowid % 97 = 0;");
      !r) {
    return r.error();
  }
  return {};
}

std::size_t raw_select(db::Pool& pool) {
  auto conn = pool.acquire();
  if (!conn) return 0;
  auto st = (*conn)->prepare_raw(std::string("SELECT ") + merge::kMergePersonColumns +
                                 " FROM individuals WHERE merged_into_uuid IS NULL");
  if (!st) return 0;
  std::size_t sum = 0;
  while (true) {
    auto row = st->step();
    if (!row || !*row) break;
    for (int c = 0; c < 14; ++c) {
      sum += st->column_type(c) == db::ValueType::integer ? static_cast<std::size_t>(st->column_int64(c))
                                                          : st->column_text(c).size();
    }
  }
  return sum;
}

void BM_MergeRefresh(benchmark::State& state) {
  bench::ScratchDb d;
  if (d.error.empty()) d.error = fill(d);
  if (!d.error.empty()) return state.SkipWithError(d.error.c_str());
  using Clock = std::chrono::steady_clock;
  Clock::duration refresh{}, count{}, raw{};
  std::uint64_t pending = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto r = merge::refresh_merge_candidates(*d.pool);
    auto t1 = Clock::now();
    if (!r) return state.SkipWithError(r.error().c_str());
    pending = *r;
    benchmark::DoNotOptimize(merge::count_pending_merge_candidates(*d.pool));
    auto t2 = Clock::now();
    benchmark::DoNotOptimize(raw_select(*d.pool));
    auto t3 = Clock::now();
    refresh += t1 - t0;
    count += t2 - t1;
    raw += t3 - t2;
  }
  const double n = static_cast<double>(state.iterations());
  auto ms = [n](Clock::duration t) { return std::chrono::duration<double, std::milli>(t).count() / n; };
  state.counters["refresh_ms"] = ms(refresh);
  state.counters["count_ms"] = ms(count);
  state.counters["ratio"] = std::chrono::duration<double>(refresh) / std::chrono::duration<double>(raw);
  state.counters["pending"] = static_cast<double>(pending);
  if (auto kinds = [&]() -> std::int64_t {
        auto conn = d.pool->acquire();
        if (!conn) return 0;
        return (*conn)->query_value<std::int64_t>("SELECT COUNT(DISTINCT evidence) FROM person_merge_candidates")
            .value_or(std::nullopt)
            .value_or(0);
      }();
      kinds != 4) {
    state.SkipWithError("the population should hold every evidence kind");
  }
}
BENCHMARK(BM_MergeRefresh)->Unit(benchmark::kMillisecond);

// ---- the people sync over many name-only local people ---------------------------------------

const char* const kSyncFirst[] = {"Ahmet", "Ayşe", "Çiğdem", "İsmail", "Işık",   "Öykü",  "Ümit",  "Şule",
                                  "Mehmet", "Zeynep", "Emre", "Elif",  "Burak", "Selin", "Kerem", "Derya",
                                  "Ali",   "Fatma", "Hasan",  "Hülya",  "Murat", "Merve", "Oğuz",  "Özge",
                                  "Serkan", "Sibel", "Tolga", "Tuğba", "Yusuf", "Yeliz"};
const char* const kSyncLast[] = {"Yılmaz", "Kaya", "Demir", "Şahin", "Çelik",  "Öztürk",
                                 "Aydın",  "Doğan", "Arslan", "Koç",  "Kurt", "Özdemir"};
constexpr int kSyncFirstCount = 30;
constexpr int kSyncLastCount = 12;
constexpr int kNameOnlyLocals = 3'000;
constexpr int kSyncedPeople = 10'000;
constexpr std::size_t kSyncPage = 100;

std::string fill_name_only_locals(bench::ScratchDb& d) {
  auto conn = d.pool->acquire();
  if (!conn) return conn.error();
  if (auto r = (*conn)->execute_batch("BEGIN; CREATE TABLE bench_writes (at TEXT NOT NULL)"); !r) return r.error();
  for (int n = 0; n < kNameOnlyLocals; ++n) {
    const std::string name =
        fmt::format("{} {}", kSyncFirst[n % kSyncFirstCount], kSyncLast[(n / 7) % kSyncLastCount]);
    auto r = (*conn)->execute(
        "INSERT INTO individuals (uuid, source, full_name, full_name_plain, individual_type)"
        " VALUES (?1, 'local', ?2, ?3, ?4)",
        fmt::format("local:{:08x}-0000-4000-8000-{:012x}", n, n), people::mask_person_name(name), name,
        n % 7 == 0 ? 2 : 1);
    if (!r) return r.error();
  }
  if (auto r = (*conn)->execute_batch("COMMIT"); !r) return r.error();
  return {};
}

std::vector<db::Individual> synced_people() {
  std::vector<db::Individual> out;
  for (int i = 0; i < kSyncedPeople; ++i) {
    db::Individual p;
    p.uuid = fmt::format("{:08x}-1111-4000-8000-{:012x}", i * 7919 % kSyncedPeople, i);
    p.full_name = people::mask_person_name(
        fmt::format("{} {}", kSyncFirst[(i * 13) % kSyncFirstCount], kSyncLast[(i * 7 / 3) % kSyncLastCount]));
    const std::string tc = tc_of(i);
    p.identity_number = tc.substr(0, 1) + std::string(9, '*') + tc.substr(10);
    p.individual_type = i % 7 == 3 ? 2 : 1;
    out.push_back(std::move(p));
  }
  return out;
}

// Writes one row about every 50 ms until told to stop, keeping the longest wait of one write.
struct SteadyWriter {
  using Clock = std::chrono::steady_clock;
  std::atomic<bool> stop = false;
  Clock::duration longest{};
  std::uint64_t writes = 0;
  std::uint64_t failures = 0;
  std::string error;

  void run(db::Pool& pool) {
    auto conn = pool.acquire();
    if (!conn) {
      error = conn.error();
      return;
    }
    while (!stop.load()) {
      const auto t0 = Clock::now();
      auto r = (*conn)->execute("INSERT INTO bench_writes (at) VALUES (datetime('now'))");
      const auto waited = Clock::now() - t0;
      longest = std::max(longest, waited);
      ++(r ? writes : failures);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
};

// Stores the people page by page as the sync does; with `services`, the candidate refresh after
// every page, as the sync's one run of refreshes. Answers an error text, empty when done.
std::string sync_pages(db::Pool& pool, std::span<const db::Individual> people,
                       const zuv::PersonServices* services) {
  std::optional<zuv::PersonServices::Run> run;
  zuv::PersonServices::Refresh refresh;
  if (services && services->refresh_run) {
    run = services->refresh_run();
  } else if (services) {
    refresh = services->refresh_merge_candidates;
  }
  for (std::size_t at = 0; at < people.size(); at += kSyncPage) {
    const auto page = people.subspan(at, std::min(kSyncPage, people.size() - at));
    if (run) {
      // As the sync: the page is written on the run's connection.
      auto conn = run->connection(pool);
      if (!conn) return conn.error();
      if (auto r = db::upsert_zuv_individuals(**conn, page); !r) return r.error();
      std::vector<std::string> written;
      for (const auto& p : page) written.push_back(p.uuid);
      if (auto r = run->refresh(written); !r) return "refresh merge candidates: " + r.error();
      continue;
    }
    {
      auto conn = pool.acquire();
      if (!conn) return conn.error();
      if (auto r = db::upsert_zuv_individuals(**conn, page); !r) return r.error();
    }
    if (refresh) {
      if (auto r = refresh(pool); !r) return "refresh merge candidates: " + r.error();
    }
  }
  return {};
}

void BM_SyncOverNameOnlyLocals(benchmark::State& state) {
  const auto people = synced_people();
  const auto services = zuv::default_person_services();
  using Clock = std::chrono::steady_clock;
  double sync_s = 0, peer_s = 0, longest_ms = 0;
  std::uint64_t writes = 0, failures = 0, pending = 0;
  for (auto _ : state) {
    state.PauseTiming();
    bench::ScratchDb sync_db;
    bench::ScratchDb peer_db;
    for (auto* d : {&sync_db, &peer_db}) {
      if (d->error.empty()) d->error = fill_name_only_locals(*d);
      if (!d->error.empty()) return state.SkipWithError(d->error.c_str());
    }
    state.ResumeTiming();

    SteadyWriter writer;
    std::thread writing([&] { writer.run(*sync_db.pool); });
    const auto t0 = Clock::now();
    auto failed = sync_pages(*sync_db.pool, people, &services);
    const auto t1 = Clock::now();
    writer.stop = true;
    writing.join();
    if (failed.empty()) failed = sync_pages(*peer_db.pool, people, nullptr);
    const auto t2 = Clock::now();
    if (!failed.empty()) return state.SkipWithError(failed.c_str());
    if (!writer.error.empty()) return state.SkipWithError(writer.error.c_str());

    auto count = merge::count_pending_merge_candidates(*sync_db.pool);
    if (!count) return state.SkipWithError(count.error().c_str());
    pending = *count;
    sync_s += std::chrono::duration<double>(t1 - t0).count();
    peer_s += std::chrono::duration<double>(t2 - t1).count();
    longest_ms = std::max(longest_ms, std::chrono::duration<double, std::milli>(writer.longest).count());
    writes += writer.writes;
    failures += writer.failures;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["sync_s"] = sync_s / n;
  state.counters["writer_max_wait_ms"] = longest_ms;
  state.counters["writer_writes"] = static_cast<double>(writes);
  state.counters["writer_failures"] = static_cast<double>(failures);
  state.counters["upserts_only_s"] = peer_s / n;
  state.counters["ratio"] = peer_s > 0 ? sync_s / peer_s : 0;
  state.counters["pending"] = static_cast<double>(pending);
}
BENCHMARK(BM_SyncOverNameOnlyLocals)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
