// A quarter: 92 days with 30,000 lessons of 150 educators and 1,350 students (one or two a
// lesson) and 200,000 activities. Compares compute_session_report over the whole range with
// reading the same plan and activity rows raw, in the same run; prints the ratio and whether it
// meets its limit (3x).
#include "db/pool.hpp"
#include "reports/session_report.hpp"
#include "fill_rows.hpp"
#include "median.hpp"
#include "raw_plan_rows.hpp"
#include "scratch_db.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

namespace {

using namespace quorel;
using namespace std::chrono;

constexpr int kEducators = 150;
constexpr int kPeople = 1500;
constexpr int kDays = 92;
constexpr int kLessons = 30000;
constexpr int kActivities = 200000;
constexpr sys_days kFirst = sys_days{year{2025} / 1 / 1};

std::string day_text(int d) {
  year_month_day ymd{kFirst + days(d)};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}
std::string at(int d, int minutes, int seconds = 0) {
  return fmt::format("{}T{:02}:{:02}:{:02}+03:00", day_text(d), minutes / 60, minutes % 60, seconds);
}

db::Result<void> fill(db::Connection& c) {
  auto tx = db::Transaction::immediate(c);
  if (!tx) return std::unexpected(tx.error());
  if (auto people = bench::insert_people(c, kPeople, kEducators); !people) return people;
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> day(0, kDays - 1), minute(8 * 60, 18 * 60), second(0, 59);
  std::uniform_int_distribution<int> educator(0, kEducators - 1), student(kEducators, kPeople - 1), two(0, 1);
  for (int l = 0; l < kLessons; ++l) {
    auto r = c.execute("INSERT INTO plans (start_at, end_at, educator_zuv_uuid) VALUES (?1, ?1, ?2)",
                       at(day(rng), minute(rng)), "p" + std::to_string(educator(rng)));
    if (!r) return std::unexpected(r.error());
    auto id = c.last_insert_rowid();
    for (int s = 0, n = 1 + two(rng); s < n; ++s) {
      auto ps = c.execute("INSERT INTO plan_students (plan_id, student_zuv_uuid) VALUES (?1, ?2)", id,
                          "p" + std::to_string(student(rng)));
      if (!ps) return std::unexpected(ps.error());
    }
  }
  auto acts = bench::insert_activities(c, kActivities, kPeople, rng, [&] { return at(day(rng), minute(rng), second(rng)); });
  if (!acts) return acts;
  return tx->commit();
}

// The rows the report reads, taken column by column as text without any folding.
db::Result<std::size_t> read_raw(db::Connection& c, const std::string& first, const std::string& last) {
  std::size_t cells = 0;
  auto count = [&](const db::Statement& row) {
    for (int i = 0; i < row.column_count(); ++i) cells += row.column_text(i).size();
  };
  auto plans = bench::read_raw_plan_rows(c, first, last, count);
  if (!plans) return std::unexpected(plans.error());
  auto activities = c.for_each(
      "SELECT individual_uuid, activity_type, activity_time FROM activities WHERE activity_time BETWEEN ?1 AND ?2 "
      "ORDER BY activity_time",
      count, first + "T00:00:00+03:00", last + "T23:59:59+03:00");
  if (!activities) return std::unexpected(activities.error());
  return cells;
}

}  // namespace

int main() {
  bench::ScratchDb scratch;
  if (!bench::ready_and_filled(scratch, fill)) return 1;
  auto& pool = *scratch.pool;
  const std::string first = day_text(0), last = day_text(kDays - 1);
  const auto now = time_point_cast<nanoseconds>(kFirst + days(kDays + 1));
  std::string failure;
  auto conn = pool.acquire();
  if (!conn) return 1;
  auto raw = [&] {
    auto r = read_raw(**conn, first, last);
    if (!r) failure = r.error();
    return r.has_value();
  };
  auto report = [&] {
    auto r = reports::compute_session_report(pool, first, last, now);
    if (!r) failure = r.error();
    return r && r->educators.size() == kEducators;
  };
  raw();
  const auto timed = bench::against_baseline(5, raw, {{report}});
  if (!timed) {
    std::fprintf(stderr, "failed: %s\n", failure.c_str());
    return 1;
  }
  const double base = timed->base_us, report_us = timed->steps_us[0];
  const double ratio = report_us / base;
  std::printf("raw reads               %9.0f us\n", base);
  std::printf("compute_session_report  %9.0f us  %.2fx (limit 3x) %s\n", report_us, ratio, ratio < 3 ? "met" : "NOT met");
  return ratio < 3 ? 0 : 2;
}
