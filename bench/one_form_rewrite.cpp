// Migration 9 (every stored time in the one form) over a store of 1,000,000 readings in older
// forms: its script alone, as it ran before, against the script after its rewrite in bounded
// batches (db::rewrite_times_in_one_form). Each runs in a child process of its own on a copy of
// the same file, so that its peak resident memory is its own. Prints the time and the peak of
// each; exits 2 when the batched run needs more than 100 MB or is slower than the script alone.
// QUOREL_BENCH_ROWS sets the readings (default 1,000,000).
#include "db/migrations/runner.hpp"
#include "db/pool.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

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

// A store at version 8 whose readings are written as an older build wrote them: a blank for the
// "T", half of them without an offset; a lesson for every hundred readings.
void build_store(const fs::path& file, long rows) {
  auto pool = open(file);
  auto conn = pool->acquire();
  if (!conn) std::exit(1);
  const std::vector<mig::MigrationEntry> through_8(mig::all().begin(), mig::all().begin() + 8);
  if (!mig::run_migrations(**conn, through_8)) std::exit(1);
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
    char t[40];
    std::snprintf(t, sizeof t, "2025-%02ld-%02ld %02ld:%02ld:%02ld%s", 1 + (day / 28) % 12, 1 + day % 28,
                  8 + second / 3600, (second / 60) % 60, second % 60, i % 2 ? "+03:00" : "");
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

struct Run {
  double seconds = 0;
  long peak_kb = 0;
};

// Migrates a copy of `store` to the newest version in a child; `batched` keeps migration 9's
// rewrite before its script.
Run migrate_copy(const fs::path& store, const fs::path& copy, bool batched) {
  fs::copy_file(store, copy, fs::copy_options::overwrite_existing);
  int pipe_fd[2];
  if (pipe(pipe_fd) != 0) std::exit(1);
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_fd[0]);
    auto catalog = mig::all();
    if (!batched)
      for (auto& e : catalog) e.prepare = nullptr;
    auto pool = open(copy);
    auto conn = pool->acquire();
    if (!conn) _exit(1);
    const auto start = std::chrono::steady_clock::now();
    auto r = mig::run_migrations(**conn, catalog);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!r) {
      std::fprintf(stderr, "migrate: %s\n", r.error().text().c_str());
      _exit(1);
    }
    if (write(pipe_fd[1], &s, sizeof s) != sizeof s) _exit(1);
    _exit(0);
  }
  close(pipe_fd[1]);
  Run run;
  if (read(pipe_fd[0], &run.seconds, sizeof run.seconds) != sizeof run.seconds) std::exit(1);
  close(pipe_fd[0]);
  int status = 0;
  struct rusage usage {};
  wait4(child, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::exit(1);
  run.peak_kb = usage.ru_maxrss;
  return run;
}

}  // namespace

int main() {
  long rows = 1'000'000;
  if (const char* r = std::getenv("QUOREL_BENCH_ROWS")) rows = std::atol(r);
  std::string tmpl = (fs::temp_directory_path() / "quorel-bench-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 1;
  const fs::path dir = tmpl;
  const fs::path store = dir / "store.db";
  build_store(store, rows);
  std::printf("store of %ld readings: %.0f MB\n", rows, static_cast<double>(fs::file_size(store)) / 1e6);
  const Run script = migrate_copy(store, dir / "script.db", false);
  const Run batched = migrate_copy(store, dir / "batched.db", true);
  std::printf("script alone:       %6.1f s, peak %5ld MB\n", script.seconds, script.peak_kb / 1024);
  std::printf("batches, then script: %4.1f s, peak %5ld MB\n", batched.seconds, batched.peak_kb / 1024);
  fs::remove_all(dir);
  const bool met = batched.peak_kb < 100 * 1024 && batched.seconds <= script.seconds;
  if (!met) std::printf("missed: the batched run needs under 100 MB and no more time than the script alone\n");
  return met ? 0 : 2;
}
