// The start's look at the data folder (check_data_folder, then take_data_folder, as run() does
// before anything else) on an empty folder, on a folder a year of use left (13 monthly audit
// files, 365 daily logs, 2,000 webview entries) and on that folder beside a crashed browser
// profile of 5,000 files (7,525 entries in all). The crashed profile is made again between the
// runs, outside the timing; what the start does with it is timed, and the counter look_ms is
// check_data_folder's share. BM_SweepACrashedProfile is the removal of such a profile alone
// (std::filesystem::remove_all), which every start does once it has looked.
#include "platform/paths.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

void file(const fs::path& p) {
  std::ofstream(p) << "x";
  ::chmod(p.c_str(), 0600);
}

struct Folder {
  fs::path root;
  fs::path data;
  explicit Folder(const char* name) {
    char tmpl[] = "/tmp/quorel-bench-look-XXXXXX";
    root = ::mkdtemp(tmpl);
    data = root / name;
    fs::create_directories(data);
    ::chmod(data.c_str(), 0700);
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

// A year of use: the database and its companions, 13 audit files, 365 daily debug logs and the
// webview's 2,000 entries (folders of cache and storage files).
void year_of_use(const fs::path& d) {
  for (auto f : {"quorel.db", "quorel.db-wal", "quorel.db-shm", "quorel.lock", "window-debug.log"}) file(d / f);
  for (auto f : {"audit", "logs", "webview", "browser-profiles"}) fs::create_directory(d / f, d);
  for (int m = 0; m < 13; ++m) file(d / "audit" / fmt::format("audit-{}-{:02}.log", 2026 + (m + 11) / 12, (m + 11) % 12 + 1));
  for (int day = 0; day < 365; ++day) file(d / "logs" / fmt::format("quorel.log.2026-{:03}", day));
  // 2,000 entries: 40 folders of 49 files each.
  for (int f = 0; f < 40; ++f) {
    const auto folder = d / "webview" / fmt::format("cache-{:02}", f);
    fs::create_directory(folder);
    for (int i = 0; i < 49; ++i) file(folder / fmt::format("f{:03}", i));
  }
}

// A crashed sign-in's profile: 5,000 entries, 100 folders of 49 files each.
void crashed_profile(const fs::path& d) {
  const auto profile = d / "browser-profiles" / "profile-Cr4shd";
  fs::create_directories(profile);
  for (int f = 0; f < 100; ++f) {
    const auto folder = profile / fmt::format("Default-{:02}", f);
    fs::create_directory(folder);
    for (int i = 0; i < 49; ++i) file(folder / fmt::format("f{:03}", i));
  }
}

bool look(const fs::path& data) {
  auto checked = quorel::platform::check_data_folder(data);
  if (!checked) {
    std::fprintf(stderr, "%s\n", checked.error().c_str());
    return false;
  }
  auto taken = quorel::platform::take_data_folder(data);
  if (!taken) std::fprintf(stderr, "%s\n", taken.error().c_str());
  return taken.has_value();
}

void BM_LookAtAnEmptyFolder(benchmark::State& state) {
  Folder f("data");
  for (auto _ : state) {
    if (!look(f.data)) state.SkipWithError("refused");
  }
}
BENCHMARK(BM_LookAtAnEmptyFolder)->Unit(benchmark::kMillisecond);

void BM_LookAtAYearOfUse(benchmark::State& state) {
  Folder f("data");
  year_of_use(f.data);
  for (auto _ : state) {
    if (!look(f.data)) state.SkipWithError("refused");
  }
}
BENCHMARK(BM_LookAtAYearOfUse)->Unit(benchmark::kMillisecond);

void BM_LookAtAYearOfUseWithACrashedProfile(benchmark::State& state) {
  Folder f("data");
  year_of_use(f.data);
  double look_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ec;
    fs::remove_all(f.data / "browser-profiles", ec);
    crashed_profile(f.data);
    // The cache holds what was just written, as it holds a folder the last run used.
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    auto checked = quorel::platform::check_data_folder(f.data);
    look_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (!checked || !quorel::platform::take_data_folder(f.data)) state.SkipWithError("refused");
  }
  state.counters["look_ms"] = look_ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LookAtAYearOfUseWithACrashedProfile)->Unit(benchmark::kMillisecond)->Iterations(15);

void BM_SweepACrashedProfile(benchmark::State& state) {
  Folder f("data");
  year_of_use(f.data);
  for (auto _ : state) {
    state.PauseTiming();
    crashed_profile(f.data);
    state.ResumeTiming();
    std::error_code ec;
    fs::remove_all(f.data / "browser-profiles" / "profile-Cr4shd", ec);
  }
}
BENCHMARK(BM_SweepACrashedProfile)->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace
