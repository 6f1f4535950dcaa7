// The plan rows of one day: 500 plans of one educator and three students each, among 10,000
// people, in a database that holds 20 such days.
#include "db/pool.hpp"
#include "db/queries/plans.hpp"
#include "scratch_db.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

using namespace quorel;

constexpr int kPeople = 10000;
constexpr int kEducators = 500;
constexpr int kDays = 20;
constexpr int kPlansPerDay = 500;
constexpr int kStudentsPerPlan = 3;

std::string day_text(int d) { return fmt::format("2025-03-{:02}", d + 1); }

struct Fixture {
  bench::ScratchDb db;
  std::shared_ptr<db::Pool>& pool = db.pool;
  std::string& error = db.error;

  Fixture() {
    if (!error.empty()) return;
    auto conn = pool->acquire();
    if (!conn) {
      error = conn.error();
      return;
    }
    if (auto r = fill(**conn); !r) error = r.error();
  }

  // People 0..499 are educators, the rest students; every tenth student of a plan is stored by
  // identity number only, as imported plans are.
  static db::Result<void> fill(db::Connection& c) {
    auto tx = db::Transaction::immediate(c);
    if (!tx) return std::unexpected(tx.error());
    c.execute("INSERT INTO services (id, name) VALUES (1, 'Hat 1'), (2, 'Hat 2')");
    for (int i = 0; i < kPeople; ++i) {
      auto r = c.execute(
          "INSERT INTO individuals (uuid, full_name, full_name_plain, identity_number_plain, individual_type) "
          "VALUES (?1, ?2, ?3, ?4, ?5)",
          "p" + std::to_string(i), "K*** " + std::to_string(i), "Kişi " + std::to_string(i),
          std::to_string(10000000000LL + i), i < kEducators ? 2 : 1);
      if (!r) return std::unexpected(r.error());
    }
    int next_student = kEducators;
    for (int d = 0; d < kDays; ++d) {
      for (int p = 0; p < kPlansPerDay; ++p) {
        auto start = fmt::format("{}T{:02}:{:02}:00+03:00", day_text(d), 8 + p / 50, p % 50);
        auto r = c.execute(
            "INSERT INTO plans (start_at, end_at, educator_zuv_uuid, lesson_kind_id) VALUES (?1, ?1, ?2, ?3)",
            start, "p" + std::to_string(p % kEducators), 1 + p % 4);
        if (!r) return std::unexpected(r.error());
        auto plan_id = c.last_insert_rowid();
        for (int s = 0; s < kStudentsPerPlan; ++s) {
          int who = next_student;
          next_student = next_student + 1 < kPeople ? next_student + 1 : kEducators;
          bool by_number = (who % 10) == 0;
          auto rs = c.execute(
              "INSERT INTO plan_students (plan_id, student_zuv_uuid, student_identity_number, service_id, "
              "return_service_mode, return_service_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
              plan_id, by_number ? std::optional<std::string>() : std::optional<std::string>("p" + std::to_string(who)),
              by_number ? std::optional<std::string>(std::to_string(10000000000LL + who)) : std::nullopt,
              1 + who % 2, who % 3 == 0 ? "other" : "same", who % 3 == 0 ? std::optional<int>(2) : std::nullopt);
          if (!rs) return std::unexpected(rs.error());
        }
      }
    }
    if (auto r = c.execute_batch("ANALYZE"); !r) return std::unexpected(r.error());
    return tx->commit();
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_PlansForDay(benchmark::State& state) {
  auto& f = fixture();
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  auto conn = f.pool->acquire();
  const auto day = std::chrono::year{2025} / 3 / (kDays / 2 + 1);
  for (auto _ : state) {
    auto plans = db::select_plans_for_day(**conn, day);
    if (!plans || plans->size() != kPlansPerDay) {
      state.SkipWithError(plans ? "wrong number of plans" : plans.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(plans);
  }
  state.SetItemsProcessed(state.iterations() * kPlansPerDay);
}
BENCHMARK(BM_PlansForDay)->Unit(benchmark::kMillisecond);

void BM_PlansForWeek(benchmark::State& state) {
  auto& f = fixture();
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  auto conn = f.pool->acquire();
  for (auto _ : state) {
    auto plans = db::select_plans_for_range(**conn, day_text(3), day_text(9));
    if (!plans || plans->size() != 7 * kPlansPerDay) {
      state.SkipWithError(plans ? "wrong number of plans" : plans.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(plans);
  }
  state.SetItemsProcessed(state.iterations() * 7 * kPlansPerDay);
}
BENCHMARK(BM_PlansForWeek)->Unit(benchmark::kMillisecond);

}  // namespace
