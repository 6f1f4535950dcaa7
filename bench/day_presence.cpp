// A day of 50,000 activities of 2,000 people (200 of them educators) in a database of 1,000,000
// activities over twenty days, the day asked for being the last. Compares the day bounds, the
// educators' presence and the day's counters each with a raw read of that day's rows in the same
// run; prints the ratios and whether each meets its limit (3x).
#include "attendance/day_views.hpp"
#include "db/pool.hpp"
#include "db/queries/activities.hpp"
#include "median.hpp"
#include "scratch_db.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

using namespace quorel;

constexpr int kPeople = 2000;
constexpr int kEducators = 200;
constexpr int kDays = 20;
constexpr int kPerDay = 50000;
const std::string kDay = "2025-06-20";  // the twentieth and last day

db::Result<void> fill(db::Connection& c) {
  auto tx = db::Transaction::immediate(c);
  if (!tx) return std::unexpected(tx.error());
  auto people = c.execute(
      "WITH RECURSIVE n(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM n WHERE k < ?1 - 1) "
      "INSERT INTO individuals (uuid, full_name, individual_type) "
      "SELECT 'p' || k, 'Kişi ' || k, CASE WHEN k < ?2 THEN 2 ELSE 1 END FROM n",
      kPeople, kEducators);
  if (!people) return std::unexpected(people.error());
  // Each day's activities between 07:00 and 20:53 local, everybody in turn, entries and exits taking
  // turns for each person.
  auto acts = c.execute(
      "WITH RECURSIVE n(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM n WHERE k < ?1 * ?2 - 1) "
      "INSERT INTO activities (uuid, individual_uuid, activity_type, activity_time, server_created_at, server_updated_at) "
      "SELECT 'a' || k, 'p' || ((k * 7919) % ?3), CASE (k / ?3) % 2 WHEN 0 THEN 'entry' ELSE 'exit' END, "
      "printf('2025-06-%02dT%02d:%02d:%02d+03:00', 1 + k / ?2, 7 + (k % ?2) * 50000 / ?2 / 3600, "
      "(k % ?2) * 50000 / ?2 / 60 % 60, (k % ?2) * 50000 / ?2 % 60), 'x', 'x' FROM n",
      kDays, kPerDay, kPeople);
  if (!acts) return std::unexpected(acts.error());
  return tx->commit();
}

// The day's rows, every column the reads use taken as text.
db::Result<std::size_t> read_raw(db::Connection& c) {
  std::size_t cells = 0;
  auto r = c.for_each(
      "SELECT individual_uuid, activity_type, activity_time FROM activities "
      "WHERE activity_time >= ?1 AND activity_time < (?1 || '~')",
      [&](const db::Statement& row) {
        for (int i = 0; i < row.column_count(); ++i) cells += row.column_text(i).size();
      },
      kDay);
  if (!r) return std::unexpected(r.error());
  return cells;
}

}  // namespace

int main() {
  bench::ScratchDb scratch;
  if (!bench::ready_and_filled(scratch, fill)) return 1;
  auto& pool = *scratch.pool;
  std::string failure;
  auto conn = pool.acquire();
  if (!conn) return 1;
  auto raw = [&] {
    auto r = read_raw(**conn);
    if (!r) failure = r.error();
    return r && *r > 0;
  };
  auto bounds = [&] {
    auto r = db::select_day_individual_bounds(pool, "2025-06-20", std::nullopt);
    if (!r) failure = r.error();
    return r && r->size() == kPeople;
  };
  auto presence = [&] {
    auto r = attendance::presence_for_date(pool, std::chrono::year{2025} / 6 / 20);
    if (!r) failure = r.error();
    return r && r->size() == kEducators;
  };
  auto counts = [&] {
    auto r = db::select_daily_counts(pool, kDay + "T00:00:00+03:00");
    if (!r) failure = r.error();
    return r && r->entries + r->exits == kPerDay;
  };
  raw();
  const char* const names[] = {"get_day_individual_bounds", "get_presence_for_date", "get_daily_counts"};
  const auto timed = bench::against_baseline(7, raw, {{bounds}, {presence}, {counts}});
  if (!timed) {
    std::fprintf(stderr, "failed: %s\n", failure.c_str());
    return 1;
  }
  const double base = timed->base_us;
  std::printf("raw day rows               %9.0f us\n", base);
  bool met = true;
  for (std::size_t i = 0; i < timed->steps_us.size(); ++i) {
    const double us = timed->steps_us[i];
    const double ratio = us / base;
    met = met && ratio < 3;
    std::printf("%-26s %9.0f us  %.2fx (limit 3x) %s\n", names[i], us, ratio, ratio < 3 ? "met" : "NOT met");
  }
  return met ? 0 : 2;
}
