// The upsert of 10,000 people from the Zuv server: into an empty table, and again over the same
// people (every row refreshed).
#include "db/queries/people.hpp"
#include "scratch_db.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace quorel;

std::vector<db::Individual> people(const std::string& suffix) {
  std::vector<db::Individual> out;
  out.reserve(10'000);
  for (int i = 0; i < 10'000; ++i) {
    db::Individual p;
    p.uuid = "0000-person-" + std::to_string(i);
    p.full_name = "Ö** Ş** " + std::to_string(i) + suffix;
    p.identity_number = "1*******" + std::to_string(i % 100);
    p.individual_type = 1 + (i % 7 == 0);
    out.push_back(std::move(p));
  }
  return out;
}

void BM_UpsertNewPeople(benchmark::State& state) {
  bench::ScratchDb d;
  if (!d.error.empty()) return state.SkipWithError(d.error.c_str());
  const auto list = people("");
  for (auto _ : state) {
    state.PauseTiming();
    if (!d.pool->execute("DELETE FROM individuals")) return state.SkipWithError("delete failed");
    state.ResumeTiming();
    auto n = db::upsert_zuv_individuals(*d.pool, list);
    if (!n || *n != list.size()) return state.SkipWithError(n ? "wrong count" : n.error().c_str());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 10'000);
}
BENCHMARK(BM_UpsertNewPeople)->Unit(benchmark::kMillisecond);

void BM_UpsertKnownPeople(benchmark::State& state) {
  bench::ScratchDb d;
  if (!d.error.empty()) return state.SkipWithError(d.error.c_str());
  const auto first = people(""), renamed = people(" yeni");
  if (!db::upsert_zuv_individuals(*d.pool, first)) return state.SkipWithError("first upsert failed");
  bool flip = false;
  for (auto _ : state) {
    auto n = db::upsert_zuv_individuals(*d.pool, flip ? first : renamed);
    flip = !flip;
    if (!n || *n != 10'000u) return state.SkipWithError(n ? "wrong count" : n.error().c_str());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 10'000);
}
BENCHMARK(BM_UpsertKnownPeople)->Unit(benchmark::kMillisecond);

}  // namespace
