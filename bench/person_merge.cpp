// 10,000 people and 200,000 activities; a local duplicate with 5,000 activities and 300 plans (one
// student row each) is previewed and merged into its Zuv twin. The merge (begin, checks, writes,
// commit; the candidate refresh timed apart) is compared with running only the five reference
// moves and the plan-student reads in one transaction, each on a fresh copy of the same file, in
// the same run; prints the ratio and whether it meets its limit (3x).
#include "db/pool.hpp"
#include "merge/candidates.hpp"
#include "merge/execute.hpp"
#include "merge/lookups.hpp"
#include "merge/preview.hpp"
#include "scratch_db.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <vector>

namespace {

using namespace quorel;
using namespace std::chrono;

constexpr int kPeople = 10000;
constexpr int kActivities = 200000;
constexpr int kSourceActivities = 5000;
constexpr int kSourcePlans = 300;
const std::string kSource = "local:bench-source";
const std::string kTarget = "zuv-target";

std::string at(int day, int minute) {
  return fmt::format("2025-{:02}-{:02}T{:02}:{:02}:00+03:00", 1 + day / 28, 1 + day % 28, 8 + minute / 60, minute % 60);
}

db::Result<void> fill(db::Connection& c) {
  auto tx = db::Transaction::immediate(c);
  if (!tx) return std::unexpected(tx.error());
  for (int i = 0; i < kPeople; ++i) {
    auto r = c.execute(
        "INSERT INTO individuals (uuid, source, full_name, full_name_plain, identity_number_plain, individual_type)"
        " VALUES (?1, 'zuv', ?2, ?2, ?3, 1)",
        i == 0 ? kTarget : "zuv-" + std::to_string(i), "Kişi " + std::to_string(i), fmt::format("{:011}", 10000000000LL + i));
    if (!r) return std::unexpected(r.error());
  }
  auto local = c.execute(
      "INSERT INTO individuals (uuid, source, full_name, full_name_plain, identity_number_plain, individual_type)"
      " VALUES (?1, 'local', 'K*** 0', 'Kişi 0', '10000000000', 1)",
      kSource);
  if (!local) return std::unexpected(local.error());
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> anyone(1, kPeople - 1), day(0, 300), minute(0, 600);
  for (int a = 0; a < kActivities; ++a) {
    const std::string who = a < kSourceActivities ? kSource : "zuv-" + std::to_string(anyone(rng));
    auto r = c.execute(
        "INSERT INTO activities (uuid, individual_uuid, activity_type, activity_time, server_created_at,"
        " server_updated_at) VALUES (?1, ?2, 'entry', ?3, ?3, ?3)",
        "a" + std::to_string(a), who, at(day(rng), minute(rng)));
    if (!r) return std::unexpected(r.error());
  }
  for (int p = 0; p < kSourcePlans; ++p) {
    // One lesson a day: the source's plans never overlap (the target has none).
    auto r = c.execute("INSERT INTO plans (start_at, end_at, educator_zuv_uuid) VALUES (?1, ?2, ?3)", at(p, 0),
                       at(p, 40), "zuv-" + std::to_string(1 + p));
    if (!r) return std::unexpected(r.error());
    auto ps = c.execute("INSERT INTO plan_students (plan_id, student_zuv_uuid) VALUES (?1, ?2)", c.last_insert_rowid(),
                        kSource);
    if (!ps) return std::unexpected(ps.error());
  }
  return tx->commit();
}

double since_us(steady_clock::time_point t0) { return duration<double, std::micro>(steady_clock::now() - t0).count(); }

// Only the moves: the plan-student reads and the five UPDATEs, in one transaction.
bool moves_alone(db::Pool& pool) {
  auto held = merge::begin_immediate(pool);
  if (!held) return false;
  auto& c = held->connection();
  std::int64_t rows = 0;
  if (!c.for_each("SELECT id, plan_id, student_identity_number, student_external_id FROM plan_students"
                  " WHERE student_zuv_uuid = ?1 ORDER BY id",
                  [&rows](const db::Statement&) { ++rows; }, kSource))
    return false;
  if (!c.for_each("SELECT id, plan_id FROM plan_students WHERE student_zuv_uuid = ?1 ORDER BY id",
                  [&rows](const db::Statement&) { ++rows; }, kTarget))
    return false;
  for (const char* sql : {"UPDATE activities SET individual_uuid = ?1 WHERE individual_uuid = ?2",
                          "UPDATE plans SET educator_zuv_uuid = ?1 WHERE educator_zuv_uuid = ?2",
                          "UPDATE plans SET shifted_by_uuid = ?1 WHERE shifted_by_uuid = ?2",
                          "UPDATE users SET scoped_educator_uuid = ?1 WHERE scoped_educator_uuid = ?2",
                          "UPDATE external_person_links SET zuv_uuid = ?1 WHERE zuv_uuid = ?2"})
    if (!c.execute(sql, kTarget, kSource)) return false;
  return rows == kSourcePlans && held->commit().has_value();
}

}  // namespace

int main() {
  bench::ScratchDb scratch;
  if (!bench::ready_and_filled(scratch, fill)) return 1;
  if (!merge::refresh_merge_candidates(*scratch.pool)) {
    std::fprintf(stderr, "refresh failed\n");
    return 1;
  }
  scratch.pool.reset();  // the last connection folds the log into the file
  const auto master = scratch.dir / "quorel.db";
  const auto copy = scratch.dir / "run.db";

  std::vector<double> merges, moves, previews, refreshes;
  for (int run = 0; run < 5; ++run) {
    {
      auto pool = bench::open_copy(master, copy);
      if (!pool) return 1;
      auto t0 = steady_clock::now();
      auto preview = merge::preview_person_merge_counts(*pool, kSource, kTarget);
      previews.push_back(since_us(t0));
      if (!preview || !preview->plan_conflicts.empty()) {
        std::fprintf(stderr, "preview failed: %s\n", preview ? "conflicts" : preview.error().c_str());
        return 1;
      }
      merge::MergePeopleInput input{kSource, kTarget, preview->evidence_fingerprint, preview->merge_revision,
                                    preview->recommended_choices};
      t0 = steady_clock::now();
      auto held = merge::begin_immediate(*pool);
      if (!held) return 1;
      auto merged = merge::execute_person_merge(held->connection(), input);
      if (!merged || merged->references.activities != kSourceActivities || !held->commit()) {
        std::fprintf(stderr, "merge failed: %s\n", merged ? "commit" : merged.error().c_str());
        return 1;
      }
      merges.push_back(since_us(t0));
      t0 = steady_clock::now();
      if (!merge::refresh_merge_candidates(*pool)) return 1;
      refreshes.push_back(since_us(t0));
    }
    {
      auto pool = bench::open_copy(master, copy);
      if (!pool) return 1;
      auto t0 = steady_clock::now();
      if (!moves_alone(*pool)) {
        std::fprintf(stderr, "moves failed\n");
        return 1;
      }
      moves.push_back(since_us(t0));
    }
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const double merge_us = median(merges), moves_us = median(moves);
  const double ratio = merge_us / moves_us;
  std::printf("preview                 %9.0f us\n", median(previews));
  std::printf("candidate refresh       %9.0f us (apart)\n", median(refreshes));
  std::printf("moves alone             %9.0f us\n", moves_us);
  std::printf("merge                   %9.0f us  %.2fx (limit 3x) %s\n", merge_us, ratio, ratio < 3 ? "met" : "NOT met");
  return ratio < 3 ? 0 : 2;
}
