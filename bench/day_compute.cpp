// One busy day: 600 lessons of 150 educators and 1,350 students (two a lesson), 20,000 activities,
// a tenth of the lessons in back-to-back chains whose people leave early. Storing the day
// (recompute_and_store_day) is compared, in turns on the same file, with its floor: our own C
// program (day_store_peer, beside this one) that in one transaction reads the same plan rows
// and each person's activities of the day by the (person, time) index and writes the 600 plan
// updates the store wrote through one prepared statement. Loading the stored day's drafts is
// compared with reading the same plan, plan-student and activity rows raw. Prints a digest of
// what the store wrote (to compare builds), both figures beside their peers, and ends with the
// store's "ratio" (the median of the ratios of turns in which the store and the peer run one
// after the other) and "goal"; exits 2 when a goal is missed.
#include "attendance/day.hpp"
#include "db/pool.hpp"
#include "median.hpp"
#include "raw_plan_rows.hpp"
#include "scratch_db.hpp"
#include "wire/text.hpp"

#include <fmt/format.h>

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <vector>

using quorel::bench::median_us;

namespace {

using namespace quorel;
using namespace std::chrono;

constexpr int kEducators = 150;
constexpr int kPeople = 1500;
constexpr int kLessonsPerEducator = 4;
constexpr int kChainEducators = 15;  // 60 lessons: a tenth
constexpr int kActivities = 20000;
constexpr year_month_day kDate{year{2025}, month{3}, day{10}};

std::string at(int minutes, int seconds = 0) {
  return fmt::format("2025-03-10T{:02}:{:02}:{:02}+03:00", minutes / 60, minutes % 60, seconds);
}

db::Result<void> fill(db::Connection& c) {
  auto tx = db::Transaction::immediate(c);
  if (!tx) return std::unexpected(tx.error());
  for (int i = 0; i < kPeople; ++i) {
    auto r = c.execute("INSERT INTO individuals (uuid, full_name, individual_type) VALUES (?1, ?2, ?3)",
                       "p" + std::to_string(i), "Kişi " + std::to_string(i), i < kEducators ? 2 : 1);
    if (!r) return std::unexpected(r.error());
  }
  std::mt19937 rng(7);
  int activity = 0;
  auto add_activity = [&](const std::string& who, int minute, int second) -> db::Result<void> {
    auto r = c.execute(
        "INSERT INTO activities (uuid, individual_uuid, activity_type, activity_time, server_created_at, "
        "server_updated_at) VALUES (?1, ?2, ?3, ?4, ?4, ?4)",
        "a" + std::to_string(activity), who, activity % 2 ? "exit" : "entry", at(minute, second));
    ++activity;
    if (!r) return std::unexpected(r.error());
    return {};
  };
  int student = kEducators;
  for (int e = 0; e < kEducators; ++e) {
    const bool chain = e < kChainEducators;
    // Chains: lessons 40 minutes apart from 09:00; the others an hour apart from 08:00 + e % 30.
    const int first_start = chain ? 9 * 60 : 8 * 60 + e % 30;
    const std::string educator = "p" + std::to_string(e);
    for (int l = 0; l < kLessonsPerEducator; ++l) {
      const int start = first_start + l * (chain ? 40 : 60);
      // A fixed import time, so the digest of the stored day compares across runs and builds.
      auto r = c.execute(
          "INSERT INTO plans (start_at, end_at, educator_zuv_uuid, imported_at) "
          "VALUES (?1, ?2, ?3, '2025-03-01 08:00:00')",
          at(start), at(start + 40), educator);
      if (!r) return std::unexpected(r.error());
      const auto plan_id = c.last_insert_rowid();
      for (int s = 0; s < 2; ++s) {
        const std::string who = "p" + std::to_string(kEducators + (student++ - kEducators) % (kPeople - kEducators));
        if (auto ps = c.execute("INSERT INTO plan_students (plan_id, student_zuv_uuid) VALUES (?1, ?2)", plan_id, who);
            !ps)
          return std::unexpected(ps.error());
        if (chain) {
          // In ten minutes early, out twenty minutes before the lesson's end.
          if (auto a = add_activity(who, start - 10, 0); !a) return a;
          if (auto a = add_activity(who, start + 20, 30); !a) return a;
        }
      }
    }
    if (chain) {
      if (auto a = add_activity(educator, first_start - 10, 0); !a) return a;
      if (auto a = add_activity(educator, first_start + 3 * 40 + 20, 0); !a) return a;
    }
  }
  std::uniform_int_distribution<int> who(0, kPeople - 1), minute(7 * 60, 19 * 60), second(0, 59);
  while (activity < kActivities) {
    if (auto a = add_activity("p" + std::to_string(who(rng)), minute(rng), second(rng)); !a) return a;
  }
  return tx->commit();
}

// The same rows the day reads, taken column by column as text without any folding.
db::Result<std::size_t> read_raw(db::Connection& c) {
  std::size_t cells = 0;
  auto count = [&](const db::Statement& row) {
    for (int i = 0; i < row.column_count(); ++i) cells += row.column_text(i).size();
  };
  auto plans = bench::read_raw_plan_rows(c, "2025-03-10", "2025-03-10", count);
  if (!plans) return std::unexpected(plans.error());
  auto activities = c.for_each(
      "SELECT individual_uuid, activity_type, activity_time FROM activities WHERE activity_time BETWEEN ?1 AND ?2 "
      "ORDER BY activity_time",
      count, std::string("2025-03-10T00:00:00+03:00"), std::string("2025-03-10T23:59:59+03:00"));
  if (!activities) return std::unexpected(activities.error());
  return cells;
}

constexpr const char* kDay = "2025-03-10";
const std::string kKey(64, 'a');  // ScratchDb's

// The nine values of each plan the store writes, in the order of the peer's statement, one plan a
// line ("\N" for NULL), and a digest of the day's plan rows as stored (every column).
struct StoredDay {
  std::string updates;
  std::string digest;
};

db::Result<StoredDay> stored_day(db::Connection& c) {
  StoredDay out;
  auto cell = [](const db::Statement& row, int i) { return row.is_null(i) ? std::string("\\N") : row.column_text(i); };
  auto updates = c.for_each(
      "SELECT actual_start_at, actual_end_at, actual_computed_at, actual_source, expected_start_at, expected_end_at, "
      "shifted_by_plan_id, shifted_by_uuid, id FROM plans WHERE start_at >= ?1 AND start_at < (?1 || '~') ORDER BY id",
      [&](const db::Statement& row) {
        for (int i = 0; i < 9; ++i) out.updates += cell(row, i) + (i < 8 ? "\t" : "\n");
      },
      std::string(kDay));
  if (!updates) return std::unexpected(updates.error());
  std::string all;
  auto rows = c.for_each("SELECT * FROM plans ORDER BY id", [&](const db::Statement& row) {
    for (int i = 0; i < row.column_count(); ++i)
      all += std::to_string(static_cast<int>(row.column_type(i))) + ":" + row.column_text(i) + "|";
    all += "\n";
  });
  if (!rows) return std::unexpected(rows.error());
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(all.data(), all.size(), md, &len, EVP_sha256(), nullptr);
  for (unsigned int i = 0; i < len; ++i) out.digest += fmt::format("{:02x}", md[i]);
  return out;
}

// The peer's median of `runs` runs in microseconds, or -1 when it fails.
double run_peer(const std::filesystem::path& file, const std::filesystem::path& updates, int runs) {
  const auto peer = std::filesystem::canonical("/proc/self/exe").parent_path() / "day_store_peer";
  const std::string command = fmt::format("'{}' '{}' '{}' {} '{}' {}", peer.string(), file.string(), kKey, kDay,
                                          updates.string(), runs);
  FILE* out = popen(command.c_str(), "r");
  if (!out) return -1;
  double us = -1;
  long rows = 0;
  if (std::fscanf(out, "%lf %ld", &us, &rows) != 2) us = -1;
  if (pclose(out) != 0) us = -1;
  return us;
}

}  // namespace

int main() {
  bench::ScratchDb scratch;
  if (!scratch.error.empty()) {
    std::fprintf(stderr, "database: %s\n", scratch.error.c_str());
    return 1;
  }
  auto& pool = *scratch.pool;
  {
    auto conn = pool.acquire();
    if (!conn || !fill(**conn)) {
      std::fprintf(stderr, "fill failed\n");
      return 1;
    }
  }
  const db::DayComputeRules rules{true, 20, true, 20, false, true, 15};
  const auto now = sys_days{kDate} + hours(15);
  std::string failure;
  auto store = [&] {
    auto r = attendance::recompute_and_store_day(pool, rules, kDate, now);
    if (!r) failure = r.error();
    return r && r->size() == kEducators * kLessonsPerEducator;
  };
  auto load = [&] {
    auto r = attendance::build_day_drafts(pool, kDate, false, false);
    if (!r) failure = r.error();
    return r && r->size() == kEducators * kLessonsPerEducator;
  };
  // The store writes the same values every time: the first store's are the peer's updates.
  const auto updates_file = scratch.dir / "updates.tsv";
  StoredDay day;
  {
    if (!store()) {
      std::fprintf(stderr, "store failed: %s\n", failure.c_str());
      return 1;
    }
    auto conn = pool.acquire();
    if (!conn) return 1;
    auto got = stored_day(**conn);
    if (!got) {
      std::fprintf(stderr, "read back: %s\n", got.error().c_str());
      return 1;
    }
    day = std::move(*got);
    std::ofstream(updates_file) << day.updates;
  }
  auto conn = pool.acquire();
  if (!conn) return 1;
  auto raw = [&] {
    auto r = read_raw(**conn);
    if (!r) failure = r.error();
    return r.has_value();
  };
  raw();  // warm the page cache
  constexpr int kRuns = 15;
  // The store and its peer in turns, a few runs each: on a shared machine the load drifts within
  // seconds, and each turn's ratio compares the two under the same load. The peer's turn opens
  // the file again, outside its timing.
  constexpr int kTurns = 7;
  constexpr int kRunsPerTurn = 7;
  std::vector<double> peer_turns, store_turns, ratios;
  for (int turn = 0; turn < kTurns; ++turn) {
    const double p = run_peer(scratch.dir / "quorel.db", updates_file, kRunsPerTurn);
    const double st = median_us(kRunsPerTurn, store);
    if (p < 0 || st < 0) {
      std::fprintf(stderr, "failed: %s\n", failure.c_str());
      return 1;
    }
    peer_turns.push_back(p);
    store_turns.push_back(st);
    ratios.push_back(st / p);
  }
  auto median_of = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const double raw_us = median_us(kRuns, raw);
  const double load_us = median_us(kRuns, load);
  const double raw_again_us = median_us(kRuns, raw);
  if (raw_us < 0 || load_us < 0 || raw_again_us < 0) {
    std::fprintf(stderr, "failed: %s\n", failure.c_str());
    return 1;
  }
  {
    auto after = stored_day(**conn);
    if (!after || after->digest != day.digest) {
      std::fprintf(stderr, "the stores wrote different days\n");
      return 1;
    }
  }
  const double peer = median_of(peer_turns);
  const double store_us = median_of(store_turns);
  const double base = std::min(raw_us, raw_again_us);
  const double store_ratio = median_of(ratios);
  const double load_ratio = load_us / base;
  constexpr double kStoreGoal = 1.3;
  std::printf("stored day digest (every plan column)  %s\n", day.digest.c_str());
  std::printf("raw reads                %9.0f us\n", base);
  std::printf("load stored day drafts   %9.0f us  %.2fx the raw reads (limit 2x) %s\n", load_us, load_ratio,
              load_ratio < 2 ? "met" : "NOT met");
  std::printf("floor: C peer, same reads and 600 updates in one transaction  %9.0f us\n", peer);
  std::printf("store over peer, turn by turn ");
  for (double r : ratios) std::printf(" %.2f", r);
  std::printf("\n");
  std::printf("recompute_and_store_day  %9.0f us  ratio %.2fx (over the C peer, median of the turns) goal %.2fx %s\n",
              store_us, store_ratio, kStoreGoal, store_ratio <= kStoreGoal ? "met" : "NOT met");
  return store_ratio <= kStoreGoal && load_ratio < 2 ? 0 : 2;
}
