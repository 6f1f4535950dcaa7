// 10,000 people holding 50 unique strong local–Zuv pairs and 20 ambiguous ones (one local number
// on two Zuv people). One automatic merge run is compared with one candidate refresh of the same
// database, each on a fresh copy of the file, in the same run: the run makes k merges and k + 1
// refreshes, so it should take less than 1.5 × (k + 1) refreshes. Prints the ratio and whether
// it meets that limit.
#include "db/pool.hpp"
#include "merge/auto_merge.hpp"
#include "merge/candidates.hpp"
#include "scratch_db.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace {

using namespace quorel;
using namespace std::chrono;

constexpr int kPeople = 10000;
constexpr int kStrong = 50;
constexpr int kAmbiguous = 20;

db::Result<void> add(db::Connection& c, const std::string& uuid, const char* source, const std::string& name,
                     const std::string& tc, int type) {
  auto r = c.execute(
      "INSERT INTO individuals (uuid, source, full_name, full_name_plain, identity_number_plain, individual_type)"
      " VALUES (?1, ?2, ?3, ?3, ?4, ?5)",
      uuid, source, name, tc, type);
  if (!r) return std::unexpected(r.error());
  return {};
}

db::Result<void> fill(db::Connection& c) {
  auto tx = db::Transaction::immediate(c);
  if (!tx) return std::unexpected(tx.error());
  int n = 0;
  auto tc = [](int i) { return fmt::format("{:011}", 20000000000LL + i); };
  for (int i = 0; i < kStrong; ++i, n += 2) {
    const std::string name = fmt::format("Öğrenci {}", i);
    if (auto r = add(c, fmt::format("zuv-s{}", i), "zuv", name, tc(n), 1); !r) return r;
    if (auto r = add(c, fmt::format("local:s{}", i), "local", name, tc(n), 1); !r) return r;
  }
  for (int i = 0; i < kAmbiguous; ++i, n += 3) {
    const std::string name = fmt::format("Eğitimci {}", i);
    if (auto r = add(c, fmt::format("zuv-a{}", i), "zuv", name, tc(n), 2); !r) return r;
    if (auto r = add(c, fmt::format("zuv-b{}", i), "zuv", name, tc(n), 2); !r) return r;
    if (auto r = add(c, fmt::format("local:a{}", i), "local", name, tc(n), 2); !r) return r;
  }
  for (int i = 0; n < kPeople; ++i, ++n)
    if (auto r = add(c, fmt::format("zuv-p{}", i), "zuv", fmt::format("Kişi {}", i), tc(n), 1 + i % 2); !r) return r;
  return tx->commit();
}

double since_us(steady_clock::time_point t0) { return duration<double, std::micro>(steady_clock::now() - t0).count(); }

}  // namespace

int main() {
  bench::ScratchDb scratch;
  if (!bench::ready_and_filled(scratch, fill)) return 1;
  scratch.pool.reset();
  const auto master = scratch.dir / "quorel.db";
  const auto copy = scratch.dir / "run.db";

  std::vector<double> refreshes, runs;
  std::size_t merges = 0;
  for (int round = 0; round < 3; ++round) {
    {
      auto pool = bench::open_copy(master, copy);
      if (!pool) return 1;
      auto t0 = steady_clock::now();
      if (!merge::refresh_merge_candidates(*pool)) return 1;
      refreshes.push_back(since_us(t0));
    }
    {
      auto pool = bench::open_copy(master, copy);
      if (!pool) return 1;
      auto t0 = steady_clock::now();
      auto merged = merge::auto_merge_after_sync(*pool);
      runs.push_back(since_us(t0));
      if (!merged) {
        std::fprintf(stderr, "run failed: %s\n", merged.error().c_str());
        return 1;
      }
      merges = merged->size();
    }
  }
  if (merges != kStrong) {
    std::fprintf(stderr, "merged %zu pairs, expected %d\n", merges, kStrong);
    return 1;
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const double refresh_us = median(refreshes), run_us = median(runs);
  const double ratio = run_us / (static_cast<double>(merges + 1) * refresh_us);
  std::printf("candidate refresh       %9.0f us\n", refresh_us);
  std::printf("automatic merge         %9.0f us  (%zu merges)  %.2fx of (k + 1) refreshes (limit 1.5x) %s\n", run_us,
              merges, ratio, ratio < 1.5 ? "met" : "NOT met");
  return ratio < 1.5 ? 0 : 2;
}
