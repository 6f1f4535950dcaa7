// One busy day: 600 lessons of 150 educators and 1,350 students (two a lesson), 20,000 activities,
// a tenth of the lessons in back-to-back chains whose people leave early. Storing the day as the
// program does (compute_and_store_date: the day's rules, then recompute_and_store_day) is compared on the same file with its floor: our own C program
// (day_store_peer, beside this one) that in one transaction reads the same plan rows in the start
// index's order (no sort) and each person's activities of the day by the (person, time) index and
// writes the 600 plan updates the store wrote through one prepared statement. Two cases: as in
// use, each timed run of either side stores a new computation stamp, so each writes its pages and
// pays its share of the checkpoints; and the same values again, every run writing the stamp of
// the one before, so no page is written and both keep their caches. The peer is one process for the whole bench, told
// over a pipe when to run and with which stamp, and the two run in turns on one CPU, each timed
// run right after one of the other side, in pairs of runs one after the other (see below). Loading
// the stored day's drafts is compared with reading the same plan, plan-student and activity rows
// raw. Prints a digest of what the store wrote (to compare builds), both figures beside their
// peers, each with its "ratio" and "goal" (each store's ratio is the median of its pairs' ratios);
// exits 2 when a goal is missed.
#include "attendance/day.hpp"
#include "attendance/day_views.hpp"
#include "db/pool.hpp"
#include "fill_rows.hpp"
#include "median.hpp"
#include "raw_plan_rows.hpp"
#include "scratch_db.hpp"
#include "util/calendar.hpp"
#include "wire/text.hpp"

#include <fmt/format.h>

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <vector>

#include <sched.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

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
  if (auto people = bench::insert_people(c, kPeople, kEducators); !people) return people;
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

// One timed run: its time, and the pages its connection had to read into the cache (a run that
// found its pages there has none).
struct Run {
  double us = 0;
  long misses = 0;
};

// The C peer as one process, started once with its statements prepared: each run() asks it for
// one run over its standard input and reads the answer from its output.
class Peer {
 public:
  Peer(const std::filesystem::path& file, const std::filesystem::path& updates) {
    const auto program = std::filesystem::canonical("/proc/self/exe").parent_path() / "day_store_peer";
    int in[2], out[2];
    if (pipe(in) != 0) return;
    if (pipe(out) != 0) {
      close(in[0]);
      close(in[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string day(kDay);
    std::vector<std::string> args{program.string(), file.string(), kKey, day, updates.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const bool started = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    if (!started) {
      pid_ = -1;
      close(in[1]);
      close(out[0]);
      return;
    }
    to_ = fdopen(in[1], "w");
    from_ = fdopen(out[0], "r");
  }
  ~Peer() {
    if (to_) std::fclose(to_);  // the end of its input ends the peer
    if (from_) std::fclose(from_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // One run writing `stamp` as each computed plan's actual_computed_at.
  std::optional<Run> run(const std::string& stamp) {
    if (!to_ || !from_) return std::nullopt;
    if (std::fprintf(to_, "run %s\n", stamp.c_str()) < 0 || std::fflush(to_) != 0) return std::nullopt;
    Run r;
    long rows = 0;
    if (std::fscanf(from_, "%lf %ld %ld", &r.us, &rows, &r.misses) != 3 || rows <= 0) return std::nullopt;
    return r;
  }

 private:
  pid_t pid_ = -1;
  FILE* to_ = nullptr;    // the peer's standard input
  FILE* from_ = nullptr;  // its standard output
};

// Keeps this thread, and what it starts (the peer), on the CPU it runs on now. The two sides then
// share one CPU's speed: on a virtual machine each CPU's speed drifts by itself (the peer took 9
// ms in one turn and 18 ms in the next on another CPU), and with both on one CPU the middle half
// of the pairs' ratios was about half as wide as with each where the scheduler put it.
int stay_on_this_cpu() {
  const int cpu = sched_getcpu();
  if (cpu < 0) return -1;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  return sched_setaffinity(0, sizeof one, &one) == 0 ? cpu : -1;
}

double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  std::signal(SIGPIPE, SIG_IGN);  // a peer that died fails its next run instead of ending the bench
  const int cpu = stay_on_this_cpu();
  bench::ScratchDb scratch;
  if (!bench::ready_and_filled(scratch, fill)) return 1;
  auto& pool = *scratch.pool;
  // The day's own rules, which the store reads as in use.
  {
    auto conn = pool.acquire();
    if (!conn || !(*conn)->execute("INSERT INTO day_compute_overrides (date, late_start_enabled, late_start_max_minutes, "
                                   "early_finish_enabled, early_finish_max_minutes, early_finish_ignore_educator_exit, "
                                   "early_start_enabled, early_start_max_minutes) VALUES (?1, 1, 20, 1, 20, 0, 1, 15)",
                                   std::string(kDay))) {
      std::fprintf(stderr, "the day's rules were not stored\n");
      return 1;
    }
  }
  const auto now = sys_days{kDate} + hours(15);
  // The n-th run's time: a second and a bit after the one before, so each run of either side
  // stamps its computation anew, in nanoseconds as the system clock gives them.
  auto nth_now = [&](long n) { return now + nanoseconds(n * 1'000'123'457LL); };
  auto stamp_of = [](system_clock::time_point t) {
    return util::rfc3339(time_point_cast<nanoseconds>(t), minutes{0});
  };
  std::string failure;
  auto store_at = [&](system_clock::time_point at) {
    auto r = attendance::compute_and_store_date(pool, kDate, at);
    if (!r) failure = r.error();
    return r && r->size() == kEducators * kLessonsPerEducator;
  };
  auto store = [&] { return store_at(now); };
  auto load = [&] {
    auto r = attendance::build_day_drafts(pool, kDate, false, false);
    if (!r) failure = r.error();
    return r && r->size() == kEducators * kLessonsPerEducator;
  };
  // The store writes the same values every time but the stamp: the first store's are the peer's
  // updates, and both sides' runs write them with a stamp of their own.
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
    // The first store's pages go to the file now: both sides start from an empty WAL, and each
    // run's new stamps add the day's pages to it until a commit checkpoints them (the program's
    // wal_autocheckpoint), on whichever side the commit is.
    if (auto r = (*conn)->execute_batch("PRAGMA wal_checkpoint(TRUNCATE)"); !r) {
      std::fprintf(stderr, "checkpoint: %s\n", r.error().c_str());
      return 1;
    }
  }
  // The pages a run of the store read into its connection's cache: only one connection exists
  // while the pairs run (nothing else holds one), so the pool hands back the store's.
  auto store_misses = [&]() -> long {
    auto conn = pool.acquire();
    if (!conn) return -1;
    int misses = 0, highest = 0;
    sqlite3_db_status((*conn)->handle(), SQLITE_DBSTATUS_CACHE_MISS, &misses, &highest, 1);
    return misses;
  };
  long runs = 0;  // the stamps handed out
  Peer peer(scratch.dir / "quorel.db", updates_file);
  // The two sides' runs one after the other on one CPU, the store's and the peer's in turn,
  // after one untimed run of each (the peer's first reads its cache full), and each run's ratio
  // with the run just before it: pairs of runs one right after the other, which goes first
  // alternating. On this machine the speed of either program drifts within a second by as much
  // as a half, so the pairs are short (some 40 ms) and many, and the ratio is the median of the
  // pairs' ratios. Each run's writes make the other side's connection drop its page cache when it
  // next reads (SQLite's rule in WAL mode: another connection wrote), so every timed run, of
  // either side, follows one of the other and reads its pages in again, as a store in use does
  // after the activities that came in since the last one (two runs of one side in a row would
  // find the second's cache full: some 5 ms less); the pages read into the caches in the timed
  // runs are counted to show it.
  constexpr int kRunsEach = 61;
  struct Pairs {
    std::vector<double> peer_runs, store_runs, ratios;
    long peer_misses = 0, store_misses = 0;
  };
  // `fresh_stamps`: each run a new stamp (as in use); otherwise every run writes the stamp of the
  // run before it, so both sides write the same values again.
  auto run_pairs = [&](bool fresh_stamps, Pairs& out) -> bool {
    const long fixed = runs;
    auto next_stamp = [&] { return fresh_stamps ? ++runs : fixed; };
    auto peer_turn = [&] { return peer.run(stamp_of(nth_now(next_stamp()))); };
    auto store_turn = [&]() -> std::optional<Run> {
      if (store_misses() < 0) return std::nullopt;
      const auto at = nth_now(next_stamp());
      const auto t0 = steady_clock::now();
      if (!store_at(at)) return std::nullopt;
      Run r{duration<double, std::micro>(steady_clock::now() - t0).count(), store_misses()};
      if (r.misses < 0) return std::nullopt;
      return r;
    };
    if (!peer_turn() || !store_turn()) {
      std::fprintf(stderr, "the first runs failed: %s\n", failure.c_str());
      return false;
    }
    for (int turn = 0; turn < kRunsEach; ++turn) {
      auto p = peer_turn();
      if (!p) {
        std::fprintf(stderr, "failed: the C peer did not answer\n");
        return false;
      }
      out.peer_runs.push_back(p->us);
      out.peer_misses += p->misses;
      if (!out.store_runs.empty()) out.ratios.push_back(out.store_runs.back() / p->us);  // the store first
      auto st = store_turn();
      if (!st) {
        std::fprintf(stderr, "failed: %s\n", failure.c_str());
        return false;
      }
      out.store_runs.push_back(st->us);
      out.store_misses += st->misses;
      out.ratios.push_back(st->us / p->us);  // the peer first
    }
    return true;
  };
  Pairs in_use, same;
  if (!run_pairs(true, in_use)) return 1;
  std::error_code no_wal;
  const auto wal_bytes = std::filesystem::file_size(scratch.dir / "quorel.db-wal", no_wal);
  // The same values written again: a store run again before anything changed (the day's page
  // after a second look, a timer's store of an unchanged day). SQLite leaves a row it would
  // overwrite with the same bytes unwritten, so no run writes a page and both keep their caches.
  if (!run_pairs(false, same)) return 1;
  // The day as the first store wrote it, to compare with it: the same values with its stamp.
  if (!store()) {
    std::fprintf(stderr, "the last store failed: %s\n", failure.c_str());
    return 1;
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
  const auto timed = bench::against_baseline(kRuns, raw, {{load}});
  if (!timed) {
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
  const double base = timed->base_us, load_us = timed->steps_us[0];
  const double load_ratio = load_us / base;
  constexpr double kStoreGoal = 1.3;
  std::printf("stored day digest (every plan column)  %s\n", day.digest.c_str());
  std::printf("raw reads                %9.0f us\n", base);
  constexpr double kLoadGoal = 2.0;
  std::printf("load stored day drafts   %9.0f us  against the raw reads  ratio %.2fx goal %.2fx %s\n", load_us,
              load_ratio, kLoadGoal, load_ratio < kLoadGoal ? "met" : "NOT met");
  bool stores_met = true;
  auto show_pairs = [&](Pairs& pr, const char* what, bool with_wal) {
    const double peer_us = median_of(pr.peer_runs);
    const double store_us = median_of(pr.store_runs);
    const double ratio = median_of(pr.ratios);
    std::sort(pr.ratios.begin(), pr.ratios.end());
    const auto& r = pr.ratios;
    const std::size_t pairs = r.size();
    std::printf("%s: floor: day_store_peer (C on SQLite: the same reads, plan rows in the start index's order, and the "
                "600 updates, in one transaction)  %9.0f us\n",
                what, peer_us);
    std::printf("%s: store over peer in %zu pairs of %d runs each on CPU %d: lowest %.2f, quartiles %.2f %.2f %.2f, "
                "highest %.2f; pages read into the caches in the timed runs: store %ld, peer %ld",
                what, pairs, kRunsEach, cpu, r.front(), r[pairs / 4], r[pairs / 2], r[3 * pairs / 4], r.back(),
                pr.store_misses, pr.peer_misses);
    if (with_wal) std::printf("; WAL after them %ju bytes", static_cast<std::uintmax_t>(no_wal ? 0 : wal_bytes));
    std::printf("\n");
    std::printf("%s: compute_and_store_date   %9.0f us  against day_store_peer  ratio %.2fx (median of the pairs) goal "
                "%.2fx %s\n",
                what, store_us, ratio, kStoreGoal, ratio <= kStoreGoal ? "met" : "NOT met");
    if (ratio > kStoreGoal) stores_met = false;
  };
  show_pairs(in_use, "as in use (a new stamp each run)", true);
  show_pairs(same, "the same values again", false);
  return stores_met && load_ratio < kLoadGoal ? 0 : 2;
}
