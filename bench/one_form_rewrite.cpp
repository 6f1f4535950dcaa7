// The first start of this build on a store of 1,000,000 readings at version 8 as a build of that
// version leaves it (build_store: three in four in older forms, a blank for the "T", half of them
// without an offset; the fourth in the one form's shape): the backup, the migrations (9's rewrite
// of every stored time into the one form among them), the start's rewrite and the recompute of
// every day the rewrite makes owed, as the program runs them before it is ready. Once with
// readings without a fraction, once with ".000" and once with ".250". Beside it, the same first
// start of each peer named by QUOREL_BENCH_PEER (PROGRAM or NAME=PROGRAM, comma-separated): this
// benchmark built from an older tree (fde53632, before the rewrite went in batches; the tree
// before a change), each on a copy of the same store and in a process of its own, so that its
// peak resident memory is its own. Prints the time and the peak of each; exits 2 when this build
// needs 100 MB or more, or more time than a peer, for any of the three.
// QUOREL_BENCH_ROWS sets the readings (default 1,000,000); QUOREL_BENCH_FORMS the cases (default
// "none,.000,.250"); QUOREL_BENCH_LOG a log filter ("info") for the starts' own lines on stderr;
// QUOREL_BENCH_TRACE those lines with the process's memory at each (MemoryTrace). Run as
// `bench_one_form_rewrite --first-start FILE` it is the first start alone, as
// `bench_one_form_rewrite --build-store FILE` it builds the store of the first case alone.
#include "attendance/day.hpp"
#include "attendance/rules.hpp"
#include "db/migrations/catalog.hpp"
#include "db/migrations/runner.hpp"
#include "db/pool.hpp"
#include "db/recompute_owed.hpp"
#include "db/upgrade.hpp"
#include "log/log.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace quorel;
namespace mig = db::migrations;

const std::string kKey(64, 'a');

std::shared_ptr<db::Pool> open(const fs::path& file) {
  auto p = db::Pool::open(db::sqlite_connect_options(file, kKey));
  if (!p) {
    std::fprintf(stderr, "open: %s\n", p.error().c_str());
    std::exit(1);
  }
  return *p;
}

template <class T>
void check(const db::Result<T>& r, const char* what) {
  if (!r) {
    std::fprintf(stderr, "%s: %s\n", what, r.error().c_str());
    std::exit(1);
  }
}

// A store at version 8 as a build of that version leaves it: the frozen scripts through migration
// 8, then its readings, three in four as older builds wrote them (a blank for the "T", half of
// them without an offset, each with `fraction` after its seconds) and every fourth as the build at
// version 8 wrote an arriving one, in the one form's shape already ("T", "+03:00", its fraction
// as that build wrote it: none for ".000"); a lesson for every hundred readings. The rewrite then
// leaves a quarter of the rows as they are, as on a store such a build wrote and that was put
// back to version 8, where the first start's peak showed (docs/build.md).
void build_store(const fs::path& file, long rows, const std::string& fraction) {
  auto pool = open(file);
  auto conn = pool->acquire();
  if (!conn) std::exit(1);
  const std::vector<mig::MigrationEntry> through_8(mig::all().begin(), mig::all().begin() + 8);
  if (!mig::run_migrations(**conn, through_8)) std::exit(1);
  const std::string arrived_fraction = fraction == ".000" ? std::string() : fraction;
  check((*conn)->execute_batch("BEGIN"), "begin");
  for (int p = 0; p < 1000; ++p)
    check((*conn)->execute("INSERT INTO individuals (uuid, full_name, individual_type) VALUES (?1, ?1, 1)",
                           "p" + std::to_string(p)),
          "person");
  auto st = (*conn)->prepare(
      "INSERT INTO activities (uuid, individual_uuid, activity_type, activity_time, server_created_at, "
      "server_updated_at) VALUES (?1, ?2, ?3, ?4, ?4, ?4)");
  if (!st) std::exit(1);
  for (long i = 0; i < rows; ++i) {
    const long day = i / 2000, second = (i % 2000) * 20;
    char t[48];
    const bool arrived = i % 4 == 3;
    std::snprintf(t, sizeof t, "2025-%02ld-%02ld%c%02ld:%02ld:%02ld%s%s", 1 + (day / 28) % 12, 1 + day % 28,
                  arrived ? 'T' : ' ', 8 + second / 3600, (second / 60) % 60, second % 60,
                  arrived ? arrived_fraction.c_str() : fraction.c_str(), i % 2 ? "+03:00" : "");
    st->reset();
    check(st->bind_all("a" + std::to_string(i), "p" + std::to_string(i % 1000), i % 2 ? "exit" : "entry",
                       std::string(t)),
          "bind");
    check(st->run(), "insert");
    if (i % 100 == 0)
      check((*conn)->execute("INSERT INTO plans (start_at, end_at) VALUES (?1, ?1)", std::string(t)),
            "plan");
  }
  check((*conn)->execute_batch("COMMIT"), "commit");
}

// The process's memory now, in kB: its peak resident set and the anonymous and file-backed parts
// of the resident set.
struct Memory {
  long hwm = 0, anon = 0, file = 0, store = 0;
};

// Resident kB of the process's mappings of files whose name ends in ".db".
long store_mapped_kb() {
  std::ifstream smaps("/proc/self/smaps");
  long kb = 0;
  bool store = false;
  for (std::string line; std::getline(smaps, line);) {
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < 16) {
      store = line.ends_with(".db");
    } else if (store && line.starts_with("Rss:")) {
      kb += std::atol(line.c_str() + 4);
    }
  }
  return kb;
}

Memory memory_now() {
  Memory m;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    long* to = line.starts_with("VmHWM:") ? &m.hwm : line.starts_with("RssAnon:") ? &m.anon
               : line.starts_with("RssFile:") ? &m.file : nullptr;
    if (to) *to = std::atol(line.c_str() + line.find(':') + 1);
  }
  m.store = store_mapped_kb();
  return m;
}

// QUOREL_BENCH_TRACE: each log line of the start on stderr after the process's memory then and the
// most it held since the line before (sampled every 5 ms), so that a peak is seen in its step.
class MemoryTrace final : public log::Sink {
 public:
  MemoryTrace() : sampler_([this] { sample(); }) {}
  ~MemoryTrace() override {
    stop_ = true;
    sampler_.join();
  }
  void write_line(std::string line, std::chrono::system_clock::time_point) override {
    const Memory now = memory_now();
    Memory most;
    {
      const std::lock_guard lock(mu_);
      most = most_;
      most_ = now;
    }
    std::fprintf(stderr,
                 "[hwm %4ld MB, anon %4ld, file %4ld (the store's map %4ld); most since the line before: anon %4ld, "
                 "file %4ld (map %4ld)] %s\n",
                 now.hwm / 1024, now.anon / 1024, now.file / 1024, now.store / 1024, most.anon / 1024,
                 most.file / 1024, most.store / 1024, line.c_str());
  }

 private:
  void sample() {
    while (!stop_) {
      const Memory now = memory_now();
      {
        const std::lock_guard lock(mu_);
        most_.anon = std::max(most_.anon, now.anon);
        most_.file = std::max(most_.file, now.file);
        most_.store = std::max(most_.store, now.store);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  std::mutex mu_;
  Memory most_;
  std::atomic<bool> stop_ = false;
  std::thread sampler_;
};

// The first start on `file`: what the program runs before it answers its health check, and the
// recompute of the owed days its worker then runs. Prints the seconds of each part.
int first_start(const fs::path& file) {
  // QUOREL_BENCH_LOG: the start's own log lines (the time of each migration and rewrite) on stderr.
  const char* level = std::getenv("QUOREL_BENCH_LOG");
  if (std::getenv("QUOREL_BENCH_TRACE")) {
    if (auto filter = log::Filter::parse(level ? level : "info"))
      log::install(*filter, std::make_unique<MemoryTrace>(), false);
  } else if (level) {
    if (auto filter = log::Filter::parse(level)) log::install(*filter, log::stderr_sink(), false);
  }
  const auto start = std::chrono::steady_clock::now();
  auto pool = open(file);
  auto report = db::upgrade_schema(pool, file, mig::all(), db::LegacyPolicy::Heal);
  if (!report) {
    std::fprintf(stderr, "upgrade: %s\n", report.error().c_str());
    return 1;
  }
  const auto upgraded = std::chrono::steady_clock::now();
  std::vector<std::chrono::year_month_day> owed;
  {
    auto conn = pool->acquire();
    if (!conn) return 1;
    auto days = db::owed_recompute_days(**conn);
    if (!days) return 1;
    owed = std::move(*days);
  }
  const auto now = std::chrono::system_clock::now();
  for (const auto& day : owed) {
    auto rules = attendance::load_day_compute_rules_for_recompute(*pool, day, now);
    auto stored = attendance::recompute_and_store_day(*pool, rules, day, now);
    if (!stored) {
      std::fprintf(stderr, "recompute: %s\n", stored.error().c_str());
      return 1;
    }
    auto conn = pool->acquire();
    if (!conn || !db::settle_recompute_day(**conn, day)) return 1;
  }
  const auto end = std::chrono::steady_clock::now();
  using S = std::chrono::duration<double>;
  if (std::getenv("QUOREL_BENCH_TRACE")) log::info(log::target("bench"), "first start done");
  std::printf("%.3f %.3f %zu\n", S(upgraded - start).count(), S(end - upgraded).count(), owed.size());
  return 0;
}

struct Run {
  double upgrade_s = 0, recompute_s = 0;
  std::size_t days = 0;
  long peak_kb = 0;
  double seconds() const { return upgrade_s + recompute_s; }
};

// `program --first-start` on a fresh copy of `store`, in a child whose peak is its own.
Run first_start_of(const std::string& program, const fs::path& store, const fs::path& copy) {
  fs::remove(copy);
  fs::copy_file(store, copy);
  int pipe_fd[2];
  if (pipe(pipe_fd) != 0) std::exit(1);
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_fd[0]);
    dup2(pipe_fd[1], STDOUT_FILENO);
    execl(program.c_str(), program.c_str(), "--first-start", copy.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipe_fd[1]);
  char buf[256] = {};
  std::size_t got = 0;
  for (ssize_t n; got + 1 < sizeof buf && (n = read(pipe_fd[0], buf + got, sizeof buf - 1 - got)) > 0;)
    got += static_cast<std::size_t>(n);
  close(pipe_fd[0]);
  int status = 0;
  struct rusage usage {};
  wait4(child, &status, 0, &usage);
  Run run;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      std::sscanf(buf, "%lf %lf %zu", &run.upgrade_s, &run.recompute_s, &run.days) != 3) {
    std::fprintf(stderr, "%s --first-start failed\n", program.c_str());
    std::exit(1);
  }
  run.peak_kb = usage.ru_maxrss;
  // The backups the start took beside the copy.
  for (const auto& e : fs::directory_iterator(copy.parent_path()))
    if (e.path().filename().string().starts_with(copy.filename().string() + ".bak")) fs::remove(e.path());
  return run;
}

void print(const char* who, const Run& r) {
  std::printf("  %-9s %6.1f s (upgrade %6.1f s, recompute of %zu days %5.1f s), peak %4ld MB\n", who, r.seconds(),
              r.upgrade_s, r.days, r.recompute_s, r.peak_kb / 1024);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--first-start") == 0) return first_start(argv[2]);
  long rows = 1'000'000;
  if (const char* r = std::getenv("QUOREL_BENCH_ROWS")) rows = std::atol(r);
  std::vector<std::string> forms;
  {
    std::string list = std::getenv("QUOREL_BENCH_FORMS") ? std::getenv("QUOREL_BENCH_FORMS") : "none,.000,.250";
    for (std::size_t at = 0; at <= list.size();) {
      const auto comma = std::min(list.find(',', at), list.size());
      forms.push_back(list.substr(at, comma - at));
      at = comma + 1;
    }
  }
  // The store of the first case alone, for first starts run by hand (--first-start on copies).
  if (argc == 3 && std::strcmp(argv[1], "--build-store") == 0) {
    build_store(argv[2], rows, forms.front() == "none" ? std::string() : forms.front());
    return 0;
  }
  // QUOREL_BENCH_PEER: PROGRAM or NAME=PROGRAM, several separated by commas, run in turns after
  // this build on copies of the same store.
  struct Peer {
    std::string name, program;
  };
  std::vector<Peer> peers;
  if (const char* list = std::getenv("QUOREL_BENCH_PEER")) {
    const std::string text = list;
    for (std::size_t at = 0; at < text.size();) {
      const auto comma = std::min(text.find(',', at), text.size());
      const std::string entry = text.substr(at, comma - at);
      const auto eq = entry.find('=');
      if (!entry.empty())
        peers.push_back(eq == std::string::npos ? Peer{"peer", entry} : Peer{entry.substr(0, eq), entry.substr(eq + 1)});
      at = comma + 1;
    }
  }
  const std::string self = fs::canonical("/proc/self/exe").string();
  std::string tmpl = (fs::temp_directory_path() / "quorel-bench-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 1;
  const fs::path dir = tmpl;
  bool met = true;
  // Each case starts with the next program in turn, so that a machine getting busier or quieter
  // during the run favours none.
  std::vector<Peer> programs = {{"this", self}};
  programs.insert(programs.end(), peers.begin(), peers.end());
  for (std::size_t c = 0; c < forms.size(); ++c) {
    const auto& form = forms[c];
    const fs::path store = dir / "store.db";
    fs::remove(store);
    build_store(store, rows, form == "none" ? std::string() : form);
    std::printf("store of %ld readings, fraction %s: %.0f MB\n", rows, form.c_str(),
                static_cast<double>(fs::file_size(store)) / 1e6);
    std::fflush(stdout);
    std::vector<Run> runs(programs.size());
    for (std::size_t k = 0; k < programs.size(); ++k) {
      const std::size_t i = (c + k) % programs.size();
      runs[i] = first_start_of(programs[i].program, store, dir / (i == 0 ? "ours.db" : "peer.db"));
      print(programs[i].name.c_str(), runs[i]);
      std::fflush(stdout);
    }
    met = met && runs[0].peak_kb < 100 * 1024;
    for (std::size_t i = 1; i < runs.size(); ++i) met = met && runs[0].seconds() <= runs[i].seconds();
  }
  fs::remove_all(dir);
  if (peers.empty()) std::printf("no peer named (QUOREL_BENCH_PEER): the time is not judged\n");
  if (!met) std::printf("missed: the first start needs under 100 MB and no more time than each peer's\n");
  return met ? 0 : 2;
}
