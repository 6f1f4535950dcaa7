// 200,000 activities of 1,500 people exported to an XLSX file with export_activities_file, against
// writing the same rows as CSV text to a file, in the same run; prints the ratio, whether it meets
// its limit (5x), and the peak resident memory as a counter.
#include "db/pool.hpp"
#include "db/queries/activities.hpp"
#include "reports/export.hpp"
#include "fill_rows.hpp"
#include "median.hpp"
#include "scratch_db.hpp"

#include <fmt/format.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <vector>

using quorel::bench::median_us;

namespace {

using namespace quorel;
using namespace std::chrono;

constexpr int kPeople = 1500;
constexpr int kActivities = 200000;

db::Result<void> fill(db::Connection& c) {
  auto tx = db::Transaction::immediate(c);
  if (!tx) return std::unexpected(tx.error());
  if (auto people = bench::insert_people(c, kPeople, 150); !people) return people;
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> anyone(0, kPeople - 1), day(1, 28), minute(8 * 60, 18 * 60), second(0, 59);
  for (int a = 0; a < kActivities; ++a) {
    int m = minute(rng);
    auto r = c.execute(
        "INSERT INTO activities (uuid, individual_uuid, activity_type, activity_time, server_created_at, "
        "server_updated_at) VALUES (?1, ?2, ?3, ?4, ?4, ?4)",
        "a" + std::to_string(a), "p" + std::to_string(anyone(rng)), a % 2 ? "exit" : "entry",
        fmt::format("2025-02-{:02}T{:02}:{:02}:{:02}+03:00", day(rng), m / 60, m % 60, second(rng)));
    if (!r) return std::unexpected(r.error());
  }
  return tx->commit();
}

}  // namespace

int main() {
  bench::ScratchDb scratch;
  if (!bench::ready_and_filled(scratch, fill)) return 1;
  auto& pool = *scratch.pool;
  const std::string xlsx = (scratch.dir / "a.xlsx").string();
  const std::string csv = (scratch.dir / "a.csv").string();
  const db::ActivityQueryFilter filter{};
  std::string failure;
  auto as_csv = [&] {
    auto rows = db::select_activity_export_rows(pool, filter);
    if (!rows) {
      failure = rows.error();
      return false;
    }
    std::ofstream out(csv, std::ios::trunc);
    for (const auto& r : *rows) {
      out << r.activity_time << ',' << r.activity_type << ',' << r.full_name.value_or(r.individual_uuid) << ','
          << r.individual_type.value_or(0) << ',' << (r.is_matched_manually ? "1" : "0") << '\n';
    }
    return static_cast<bool>(out);
  };
  auto as_xlsx = [&] {
    auto n = reports::export_activities_file(pool, xlsx, filter);
    if (!n) failure = n.error();
    return n && *n == static_cast<std::size_t>(kActivities);
  };
  as_csv();
  const double csv_us = median_us(3, as_csv);
  const double xlsx_us = median_us(3, as_xlsx);
  const double csv_again_us = median_us(3, as_csv);
  if (csv_us < 0 || xlsx_us < 0 || csv_again_us < 0) {
    std::fprintf(stderr, "failed: %s\n", failure.c_str());
    return 1;
  }
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const double base = std::min(csv_us, csv_again_us);
  const double ratio = xlsx_us / base;
  std::printf("rows as CSV text     %9.0f us\n", base);
  std::printf("export_xlsx          %9.0f us  %.2fx (limit 5x) %s\n", xlsx_us, ratio, ratio < 5 ? "met" : "NOT met");
  std::printf("peak_rss_kib         %9ld\n", usage.ru_maxrss);
  return ratio < 5 ? 0 : 2;
}
