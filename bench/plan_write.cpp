// One busy day of 600 lessons (150 educators, 1,200 students, two a lesson). Times a manual
// plan creation on that day (references, settings, the day's overlaps and the guarded write; no
// recompute) against reading the day's plan and plan-student rows raw, in the same run; prints
// the ratio and whether it meets its limit (3x).
#include "db/pool.hpp"
#include "db/queries/catalog.hpp"
#include "plans/write.hpp"
#include "median.hpp"
#include "scratch_db.hpp"
#include "wire/json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

using quorel::bench::median_us;

namespace {

using namespace quorel;
using namespace std::chrono;

constexpr int kEducators = 150;
constexpr int kLessonsPerEducator = 4;
constexpr int kStudentsPerLesson = 2;
const std::string kDate = "2025-03-12";

bool fill(db::Connection& c) {
  auto tx = db::Transaction::immediate(c);
  if (!tx || !db::seed_builtin_lesson_kinds(c)) return false;
  for (int e = 0; e < kEducators + 1; ++e) {
    if (!c.execute("INSERT INTO individuals (uuid, full_name, individual_type) VALUES (?1, ?1, 2)", "e" + std::to_string(e)))
      return false;
  }
  const int students = kEducators * kLessonsPerEducator * kStudentsPerLesson;
  for (int s = 0; s < students + 1; ++s) {
    if (!c.execute("INSERT INTO individuals (uuid, full_name, individual_type) VALUES (?1, ?1, 1)", "s" + std::to_string(s)))
      return false;
  }
  int next = 0;
  for (int e = 0; e < kEducators; ++e) {
    for (int l = 0; l < kLessonsPerEducator; ++l) {
      auto start = fmt::format("{}T{:02}:{:02}:00+03:00", kDate, 9 + 2 * l, (e % 6) * 5);
      if (!c.execute("INSERT INTO plans (source, source_key, start_at, end_at, educator_zuv_uuid, lesson_kind_id) "
                     "VALUES ('manual', ?1, ?2, ?2, ?3, 1)",
                     fmt::format("manual:b{}-{}", e, l), start, "e" + std::to_string(e)))
        return false;
      auto id = c.last_insert_rowid();
      for (int s = 0; s < kStudentsPerLesson; ++s) {
        if (!c.execute("INSERT INTO plan_students (plan_id, student_zuv_uuid) VALUES (?1, ?2)", id,
                       "s" + std::to_string(next++)))
          return false;
      }
    }
  }
  return c.execute_batch("ANALYZE") && tx->commit();
}

bool read_raw(db::Connection& c) {
  std::size_t cells = 0;
  auto count = [&](const db::Statement& st) { cells += static_cast<std::size_t>(st.column_count()); };
  auto plans = c.for_each("SELECT * FROM plans WHERE start_at >= ?1 AND start_at < (?1 || '~') ORDER BY start_at, id",
                          count, kDate);
  auto students = c.for_each(
      "SELECT ps.* FROM plan_students ps JOIN plans p ON p.id = ps.plan_id WHERE p.start_at >= ?1 AND p.start_at < "
      "(?1 || '~')",
      count, kDate);
  return plans && students && cells > 0;
}

}  // namespace

int main() {
  bench::ScratchDb scratch;
  if (!bench::ready_and_filled(scratch, fill)) return 1;
  auto& pool = *scratch.pool;
  std::string failure;
  auto conn = pool.acquire();
  if (!conn) return 1;
  auto raw = [&] { return read_raw(**conn); };
  // A free slot for an educator and a student of their own; the lesson is removed again after
  // each run (outside the timing) so the day keeps its 600 lessons.
  auto create = [&] {
    plans::ManualPlanRequest r;
    r.start_at = util::GivenInstant(kDate + "T18:00:00+03:00");
    r.end_at = util::GivenInstant(kDate + "T18:40:00+03:00");
    r.educator_uuid = "e" + std::to_string(kEducators);
    r.student_uuids = {"s" + std::to_string(kEducators * kLessonsPerEducator * kStudentsPerLesson)};
    auto id = plans::create_manual_plan_service(pool, r);
    if (!id) {
      failure = wire::write(id.error());
      return false;
    }
    return true;
  };
  // The undo runs on the pool, as the program's own writes do, so the next creation finds the
  // page cache of its connection as warm as the raw reads find theirs.
  const std::string slot = kDate + "T18:00:00+03:00";
  auto remove = [&] {
    if (auto other = pool.acquire()) (void)(*other)->execute("DELETE FROM plans WHERE start_at = ?1", slot);
  };
  // The same after another connection has committed: SQLite then drops the whole page cache of
  // every other connection, so both sides read (and decrypt) the day's pages afresh.
  auto remove_elsewhere = [&] { (void)(*conn)->execute("DELETE FROM plans WHERE start_at = ?1", slot); };
  auto write_elsewhere = [&] {
    if (auto other = pool.acquire()) (void)(*other)->execute("UPDATE app_settings SET id = id WHERE id = 1");
  };
  raw();  // warm the page cache
  const auto timed = bench::against_baseline(15, raw, {{create, remove}});
  const double raw_cold_us = median_us(15, raw, write_elsewhere);
  const double create_cold_us = median_us(15, create, remove_elsewhere);
  if (!timed || raw_cold_us < 0 || create_cold_us < 0) {
    std::fprintf(stderr, "failed: %s\n", failure.c_str());
    return 1;
  }
  const double base = timed->base_us, create_us = timed->steps_us[0];
  const double ratio = create_us / base;
  const double cold_ratio = create_cold_us / raw_cold_us;
  std::printf("raw reads                   %9.0f us\n", base);
  std::printf("create_manual_plan_service  %9.0f us  %.2fx (limit 3x) %s\n", create_us, ratio,
              ratio < 3 ? "met" : "NOT met");
  std::printf("after another connection's commit: raw reads %.0f us, creation %.0f us, %.2fx\n", raw_cold_us,
              create_cold_us, cold_ratio);
  return ratio < 3 ? 0 : 2;
}
