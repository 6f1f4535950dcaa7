// Opening and migrating a fresh encrypted database, and the start-up check of one that is up to date.
#include "db/migrations/runner.hpp"
#include "db/pool.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace quorel;

const std::string kKey(64, 'a');

fs::path scratch_dir() {
  std::string tmpl = (fs::temp_directory_path() / "quorel-bench-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

void BM_OpenAndMigrateFresh(benchmark::State& state) {
  auto dir = scratch_dir();
  int n = 0;
  for (auto _ : state) {
    auto path = dir / ("quorel-" + std::to_string(n++) + ".db");
    auto pool = db::Pool::open(db::sqlite_connect_options(path, kKey));
    if (!pool) {
      state.SkipWithError(pool.error().c_str());
      break;
    }
    auto conn = (*pool)->acquire();
    auto report = db::migrations::run_migrations(**conn, db::migrations::all());
    if (!report) state.SkipWithError(report.error().text().c_str());
    benchmark::DoNotOptimize(report);
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_OpenAndMigrateFresh)->Unit(benchmark::kMillisecond);

void BM_StartupCheckUpToDate(benchmark::State& state) {
  auto dir = scratch_dir();
  auto pool = db::Pool::open(db::sqlite_connect_options(dir / "quorel.db", kKey));
  if (!pool) {
    state.SkipWithError(pool.error().c_str());
    return;
  }
  auto conn = (*pool)->acquire();
  if (!db::migrations::run_migrations(**conn, db::migrations::all())) {
    state.SkipWithError("migration failed");
    return;
  }
  for (auto _ : state) {
    auto report = db::migrations::run_migrations(**conn, db::migrations::all());
    if (!report || !report->applied.empty()) state.SkipWithError("not up to date");
    benchmark::DoNotOptimize(report);
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_StartupCheckUpToDate)->Unit(benchmark::kMicrosecond);

}  // namespace
