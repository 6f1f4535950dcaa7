// The searchable activity list over 1,000,000 activities of 2,000 people: the first page, a
// Turkish name search (matching many and few rows) and a date range.
#include "db/queries/activities.hpp"
#include "scratch_db.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

using namespace quorel;


struct Data {
  std::optional<bench::ScratchDb> scratch;
  std::optional<db::PooledConnection> conn;
  std::string error;

  Data() {
    // QUOREL_BENCH_DB names a file that keeps the generated data between runs.
    std::optional<std::filesystem::path> keep;
    if (const char* file = std::getenv("QUOREL_BENCH_DB"); file && *file) keep = file;
    scratch.emplace(keep);
    if (!scratch->error.empty()) {
      error = scratch->error;
      return;
    }
    auto c = scratch->pool->acquire();
    if (!c) {
      error = c.error();
      return;
    }
    conn.emplace(std::move(*c));
    if (scratch->existed) return;
    // Generated inside the database in one transaction: names cycle through Turkish first and
    // last names; one activity every 31 seconds from 2025-01-01, about a year in all.
    auto r = (*conn)->execute_batch(R"sql(
      BEGIN IMMEDIATE;
      CREATE TEMP TABLE first_names(k INTEGER PRIMARY KEY, v TEXT);
      INSERT INTO first_names(v) VALUES ('Işık'),('Çağrı'),('Şule'),('Ömer'),('Gülşen'),('İbrahim'),('Ayşe'),
        ('Mehmet'),('Ürün'),('Deniz'),('Ilgaz'),('Özge'),('Can'),('Ece'),('Barış'),('Yağmur');
      CREATE TEMP TABLE last_names(k INTEGER PRIMARY KEY, v TEXT);
      INSERT INTO last_names(v) VALUES ('YILMAZ'),('KAYA'),('DEMİR'),('ŞAHİN'),('ÇELİK'),('YILDIZ'),('ÖZTÜRK'),
        ('AYDIN'),('ÖZDEMİR'),('ARSLAN'),('DOĞAN'),('KILIÇ'),('ASLAN'),('ÇETİN'),('KARA'),('KOÇ'),('KURT');
      WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < 2000)
      INSERT INTO individuals (uuid, full_name, full_name_plain, individual_type, source)
      SELECT printf('person-%05d', i),
             (SELECT v FROM first_names WHERE k = 1 + i % 16) || ' ' || (SELECT v FROM last_names WHERE k = 1 + i % 17),
             CASE WHEN i % 3 = 0 THEN (SELECT v FROM first_names WHERE k = 1 + (i / 16) % 16) || ' Plain' END,
             1 + (i % 5 = 0), CASE WHEN i % 10 = 0 THEN 'local' ELSE 'zuv' END
      FROM n;
      WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < 1000000)
      INSERT INTO activities (uuid, individual_uuid, activity_type, activity_time, is_matched_manually,
                              server_created_at, server_updated_at)
      SELECT printf('act-%07d', i), printf('person-%05d', (i * 7919) % 2000),
             CASE WHEN i % 2 THEN 'exit' ELSE 'entry' END,
             strftime('%Y-%m-%dT%H:%M:%S+03:00', 1735689600 + i * 31, 'unixepoch'), i % 97 = 0,
             '2025-01-01T00:00:00Z', '2025-01-01T00:00:00Z'
      FROM n;
      COMMIT;
      ANALYZE;
    )sql");
    if (!r) error = r.error();
  }
  ~Data() {
    conn.reset();
    scratch.reset();
  }
};

Data& data() {
  static Data d;
  return d;
}

db::ActivityQueryFilter search_filter() {
  db::ActivityQueryFilter f;
  f.search = "IŞIK";
  return f;
}

db::ActivityQueryFilter rare_search_filter() {
  db::ActivityQueryFilter f;
  f.search = "ışık yılmaz";
  return f;
}

db::ActivityQueryFilter range_filter() {
  db::ActivityQueryFilter f;
  f.start_date = "2025-06-10";
  f.end_date = "2025-06-12~";
  return f;
}

bool ready(benchmark::State& state) {
  auto& d = data();
  if (!d.error.empty()) {
    state.SkipWithError(d.error.c_str());
    return false;
  }
  return true;
}

void run_page(benchmark::State& state, const db::ActivityQueryFilter& f) {
  if (!ready(state)) return;
  std::int64_t total = 0;
  for (auto _ : state) {
    auto page = db::query_activity_page(**data().conn, f, 1, 50);
    if (!page) {
      state.SkipWithError(page.error().to_string().c_str());
      break;
    }
    total = page->total;
    benchmark::DoNotOptimize(page);
  }
  state.counters["total"] = static_cast<double>(total);
}

void BM_ActivityFirstPage(benchmark::State& state) { run_page(state, {}); }
BENCHMARK(BM_ActivityFirstPage)->Unit(benchmark::kMillisecond);

void BM_ActivityTurkishSearch(benchmark::State& state) { run_page(state, search_filter()); }
BENCHMARK(BM_ActivityTurkishSearch)->Unit(benchmark::kMillisecond);

void BM_ActivityRareSearch(benchmark::State& state) { run_page(state, rare_search_filter()); }
BENCHMARK(BM_ActivityRareSearch)->Unit(benchmark::kMillisecond);

void BM_ActivityDateRange(benchmark::State& state) { run_page(state, range_filter()); }
BENCHMARK(BM_ActivityDateRange)->Unit(benchmark::kMillisecond);

}  // namespace

