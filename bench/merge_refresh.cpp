// The merge-candidate refresh in its steady state: 10,000 unmerged people (8,000 from the Zuv
// server with masked names and numbers, 2,000 local with clear values), pairs of every evidence
// kind, dismissed and merged rows. Counters: "refresh_ms" per refresh; "lock_hold_ms", the
// refresh less the pending count read after its commit (an upper bound of the time the write
// lock is held, which must stay far below the 5 s busy timeout); "ratio", the refresh over a raw
// SELECT of the same 14 columns, both in the same iterations.
#include "merge/candidates.hpp"
#include "people/names.hpp"
#include "scratch_db.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <string>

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
  state.counters["lock_hold_ms"] = ms(refresh) - ms(count);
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

}  // namespace
