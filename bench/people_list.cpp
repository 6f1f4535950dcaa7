// The people list as the commands and the web route answer it: 20,000 rows read and written as
// JSON, against a raw SELECT of the same 21 columns that only steps the rows and touches each
// value. The counter "ratio" of BM_PeopleListVsRawSelect is the list's time over the raw read's,
// both taken in the same iterations.
#include "db/queries/people.hpp"
#include "people/person.hpp"
#include "scratch_db.hpp"
#include "wire/json.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <string>

namespace {

using namespace quorel;
constexpr int kPeople = 20'000;

std::string fill(bench::ScratchDb& d) {
  auto conn = d.pool->acquire();
  if (!conn) return conn.error();
  if (auto r = (*conn)->execute_batch("BEGIN"); !r) return r.error();
  for (int i = 0; i < kPeople; ++i) {
    const bool local = i % 5 == 0;
    auto r = (*conn)->execute(
        "INSERT INTO individuals (uuid, full_name, full_name_plain, identity_number, identity_number_plain, "
        "individual_type, source, visible_weekdays, show_in_planning, sort_order, service_id, service_note, "
        "return_service_mode, deleted_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)",
        fmt::format("{:08x}-4a1b-4c2d-8e3f-{:012x}", i, i), fmt::format("Ö**e Ş***n {}", i),
        fmt::format("Öznur Şahin {}", i), std::string("1*********8"), fmt::format("{:011}", 10000000000LL + i),
        1 + (i % 9 == 0), std::string(local ? "local" : "zuv"), 127 - (i % 3), i % 11 != 0,
        i % 9 == 0 ? std::optional<std::int64_t>(i / 9) : std::nullopt,
        i % 4 == 0 ? std::optional<std::int64_t>(1 + i % 6) : std::nullopt,
        i % 4 == 0 ? std::optional<std::string>("kapının önünde") : std::nullopt, std::string("same"),
        i % 50 == 0 ? std::optional<std::string>("2026-01-01 10:00:00") : std::nullopt);
    if (!r) return r.error();
  }
  if (auto r = (*conn)->execute_batch("COMMIT"); !r) return r.error();
  return {};
}

// Steps every row of the 21 columns and adds up what it reads, so nothing is skipped.
std::size_t raw_select(db::Pool& pool) {
  auto conn = pool.acquire();
  if (!conn) return 0;
  auto st = (*conn)->prepare_raw(std::string("SELECT ") + db::kIndividualColumns + " FROM individuals");
  if (!st) return 0;
  std::size_t sum = 0;
  while (true) {
    auto row = st->step();
    if (!row || !*row) break;
    for (int c = 0; c < 21; ++c) {
      if (st->column_type(c) == db::ValueType::integer) {
        sum += static_cast<std::size_t>(st->column_int64(c));
      } else {
        sum += st->column_text(c).size();
      }
    }
  }
  return sum;
}

// What the command and the route answer.
std::size_t list_as_json(db::Pool& pool) {
  auto text = people::list_individuals_json(pool);
  return text ? text->size() : 0;
}

void BM_RawSelect(benchmark::State& state) {
  bench::ScratchDb d;
  if (d.error.empty()) d.error = fill(d);
  if (!d.error.empty()) return state.SkipWithError(d.error.c_str());
  for (auto _ : state) benchmark::DoNotOptimize(raw_select(*d.pool));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kPeople);
}
BENCHMARK(BM_RawSelect)->Unit(benchmark::kMillisecond);

void BM_PeopleList(benchmark::State& state) {
  bench::ScratchDb d;
  if (d.error.empty()) d.error = fill(d);
  if (!d.error.empty()) return state.SkipWithError(d.error.c_str());
  std::size_t bytes = 0;
  for (auto _ : state) benchmark::DoNotOptimize(bytes = list_as_json(*d.pool));
  if (bytes == 0) return state.SkipWithError("the list failed");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kPeople);
  state.counters["json_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_PeopleList)->Unit(benchmark::kMillisecond);

void BM_PeopleListVsRawSelect(benchmark::State& state) {
  bench::ScratchDb d;
  if (d.error.empty()) d.error = fill(d);
  if (!d.error.empty()) return state.SkipWithError(d.error.c_str());
  using Clock = std::chrono::steady_clock;
  Clock::duration raw{}, listed{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    benchmark::DoNotOptimize(raw_select(*d.pool));
    auto t1 = Clock::now();
    benchmark::DoNotOptimize(list_as_json(*d.pool));
    auto t2 = Clock::now();
    raw += t1 - t0;
    listed += t2 - t1;
  }
  state.counters["ratio"] = std::chrono::duration<double>(listed) / std::chrono::duration<double>(raw);
}
BENCHMARK(BM_PeopleListVsRawSelect)->Unit(benchmark::kMillisecond);

}  // namespace
