// A plan check's completion and coverage over 92 past days, each with 100 lessons of 30
// educators and the 300 students who come every day (three a lesson, some in lessons without
// camera check, some leaving and coming back for a minute), each day computed and stored as the
// auto-compute worker leaves it. Compares the two checks, day by day as a run does them, with
// reading the same days' plan, activity and presence rows raw, in the same run; prints the ratio
// and whether it meets its limit (2.5x). With QUOREL_BENCH_UNSTORED set the days are left
// uncomputed, so that every lesson's times are computed in memory (the worst case), and the
// ratio is only shown.
#include "attendance/day.hpp"
#include "attendance/rules.hpp"
#include "db/pool.hpp"
#include "db/queries/activities.hpp"
#include "median.hpp"
#include "plan_check/checks.hpp"
#include "raw_plan_rows.hpp"
#include "scratch_db.hpp"
#include "util/calendar.hpp"
#include "wire/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

using quorel::bench::median_us;

namespace {

using namespace quorel;
using namespace std::chrono;

constexpr int kEducators = 30;
constexpr int kStudents = 300;
constexpr int kDays = 92;
constexpr int kLessonsPerDay = 100;
constexpr sys_days kFirst = sys_days{year{2025} / 1 / 1};

std::string day_text(int d) { return util::date_text(year_month_day{kFirst + days(d)}); }
std::string at(int d, int minutes, int seconds = 0) {
  return fmt::format("{}T{:02}:{:02}:{:02}+03:00", day_text(d), minutes / 60, minutes % 60, seconds);
}

db::Result<void> fill(db::Connection& c) {
  auto tx = db::Transaction::immediate(c);
  if (!tx) return std::unexpected(tx.error());
  for (int i = 0; i < kEducators; ++i) {
    auto r = c.execute("INSERT INTO individuals (uuid, full_name, individual_type) VALUES (?1, ?2, 2)",
                       "e" + std::to_string(i), "Eğitimci " + std::to_string(i));
    if (!r) return std::unexpected(r.error());
  }
  for (int i = 0; i < kStudents; ++i) {
    auto r = c.execute("INSERT INTO individuals (uuid, full_name, individual_type) VALUES (?1, ?2, 1)",
                       "s" + std::to_string(i), "Öğrenci " + std::to_string(i));
    if (!r) return std::unexpected(r.error());
  }
  std::mt19937 rng(42);
  std::uniform_int_distribution<int> jitter(-8, 12), second(0, 59), chance(0, 99);
  int activity = 0;
  auto add_activity = [&](const std::string& who, const char* type, const std::string& time) -> db::Result<void> {
    auto r = c.execute(
        "INSERT INTO activities (uuid, individual_uuid, activity_type, activity_time, server_created_at, "
        "server_updated_at) VALUES (?1, ?2, ?3, ?4, ?4, ?4)",
        "a" + std::to_string(activity++), who, type, time);
    if (!r) return std::unexpected(r.error());
    return {};
  };
  for (int d = 0; d < kDays; ++d) {
    for (int e = 0; e < kEducators; ++e) {
      if (auto r = add_activity("e" + std::to_string(e), "entry", at(d, 8 * 60 - 15, second(rng))); !r) return r;
      if (auto r = add_activity("e" + std::to_string(e), "exit", at(d, 17 * 60 + 30, second(rng))); !r) return r;
    }
    for (int l = 0; l < kLessonsPerDay; ++l) {
      // Ten slots of 50 minutes from 08:00; each slot holds ten lessons of three students.
      const int start = 8 * 60 + (l % 10) * 50;
      const std::int64_t kind = chance(rng) < 10 ? 2 : 1;
      auto r = c.execute(
          "INSERT INTO plans (start_at, end_at, educator_zuv_uuid, lesson_kind_id) VALUES (?1, ?2, ?3, ?4)",
          at(d, start), at(d, start + 40), "e" + std::to_string((l + d) % kEducators), kind);
      if (!r) return std::unexpected(r.error());
      const auto id = c.last_insert_rowid();
      for (int s = 0; s < 3; ++s) {
        const std::string student = "s" + std::to_string((l * 3 + s + d * 7) % kStudents);
        auto ps = c.execute("INSERT INTO plan_students (plan_id, student_zuv_uuid) VALUES (?1, ?2)", id, student);
        if (!ps) return std::unexpected(ps.error());
        if (chance(rng) < 4) continue;  // absent
        if (auto a = add_activity(student, "entry", at(d, start - 5 + jitter(rng) / 2, second(rng))); !a) return a;
        if (chance(rng) < 10) {  // out for a minute and back
          if (auto a = add_activity(student, "exit", at(d, start + 20, 0)); !a) return a;
          if (auto a = add_activity(student, "entry", at(d, start + 21, 0)); !a) return a;
        }
        if (auto a = add_activity(student, "exit", at(d, start + 40 + jitter(rng), second(rng))); !a) return a;
      }
    }
  }
  return tx->commit();
}

// The rows a day's checks read, taken column by column as text without any folding: the plans,
// the day's activities in time order (what the lessons' times are computed from), and the rows
// the presence spans are folded from (the students, the day's activities along the time index).
db::Result<std::size_t> read_raw_day(db::Connection& c, const std::string& day) {
  std::size_t cells = 0;
  auto count = [&](const db::Statement& row) {
    for (int i = 0; i < row.column_count(); ++i) cells += row.column_text(i).size();
  };
  if (auto plans = bench::read_raw_plan_rows(c, day, day, count); !plans) return std::unexpected(plans.error());
  if (auto activities = c.for_each(
          "SELECT individual_uuid, activity_type, activity_time FROM activities WHERE activity_time BETWEEN ?1 AND "
          "?2 ORDER BY activity_time",
          count, day + "T00:00:00+03:00", day + "T23:59:59+03:00");
      !activities)
    return std::unexpected(activities.error());
  if (auto people = c.for_each("SELECT uuid FROM individuals WHERE individual_type = 1", count); !people)
    return std::unexpected(people.error());
  if (auto rows = c.for_each(db::kDayActivityRowsSql, count, day); !rows) return std::unexpected(rows.error());
  return cells;
}

}  // namespace

int main() {
  bench::ScratchDb scratch;
  if (!bench::ready_and_filled(scratch, fill)) return 1;
  auto& pool = *scratch.pool;
  const auto now = util::TimePoint{time_point_cast<nanoseconds>(kFirst + days(kDays + 1) + hours(9))};
  const bool unstored = std::getenv("QUOREL_BENCH_UNSTORED") != nullptr;
  if (!unstored) {
    for (int d = 0; d < kDays; ++d) {
      const year_month_day date{kFirst + days(d)};
      auto stored = attendance::recompute_and_store_day(pool, attendance::load_day_compute_rules(pool, date), date,
                                                        system_clock::time_point{kFirst + days(d) + hours(20)});
      if (!stored) {
        std::fprintf(stderr, "store failed: %s\n", stored.error().c_str());
        return 1;
      }
    }
  }
  std::string failure;
  std::size_t rows_seen = 0;
  auto checks = [&] {
    auto people = plan_check::load_people_sets(pool);
    if (!people) {
      failure = people.error();
      return false;
    }
    rows_seen = 0;
    for (int d = 0; d < kDays; ++d) {
      const year_month_day date{kFirst + days(d)};
      auto completion = plan_check::completion_for_day(pool, date, people->local_people, now);
      if (!completion) {
        failure = completion.error();
        return false;
      }
      auto coverage = plan_check::coverage_for_day(pool, date, people->active_students);
      if (!coverage) {
        failure = coverage.error();
        return false;
      }
      rows_seen += completion->checked + completion->exempt + coverage->present;
    }
    return rows_seen > 0;
  };
  auto conn = pool.acquire();
  if (!conn) return 1;
  auto raw = [&] {
    for (int d = 0; d < kDays; ++d) {
      auto r = read_raw_day(**conn, day_text(d));
      if (!r) {
        failure = r.error();
        return false;
      }
    }
    return true;
  };
  // Taken in turns, so that both sides meet the same load of the machine.
  raw();
  std::vector<double> raw_runs, check_runs;
  for (int i = 0; i < 9; ++i) {
    raw_runs.push_back(median_us(1, raw));
    check_runs.push_back(median_us(1, checks));
    if (raw_runs.back() < 0 || check_runs.back() < 0) {
      std::fprintf(stderr, "failed: %s\n", failure.c_str());
      return 1;
    }
  }
  std::ranges::sort(raw_runs);
  std::ranges::sort(check_runs);
  const double base = raw_runs[raw_runs.size() / 2];
  const double checks_us = check_runs[check_runs.size() / 2];
  const double ratio = checks_us / base;
  std::printf("raw day reads            %9.0f us\n", base);
  if (unstored) {
    std::printf("completion and coverage  %9.0f us  %.2fx (days not computed yet; no limit)\n", checks_us, ratio);
    return 0;
  }
  std::printf("completion and coverage  %9.0f us  %.2fx (limit 2.5x) %s\n", checks_us, ratio,
              ratio <= 2.5 ? "met" : "NOT met");
  return ratio <= 2.5 ? 0 : 2;
}
