// Reading a 1 MiB body of records: our streaming reader straight into the records (the records
// freed again within the timing), against nlohmann::json::parse of the same bytes into a DOM and
// against simdjson's DOM parse (the fastest parser a user could pick; benchmark only, its parser
// reused between runs as its documentation advises).
//
// The three take turns within each round, so a load that comes and goes on the machine falls on
// all of them alike; each round gives the reader's time as a multiple of each peer's. Times are
// the thread's CPU time (a loaded machine stretches the wall time of all three by its own whims),
// the wall time is printed beside it. The goal: the median of the rounds at most 1.5x simdjson;
// exits 2 when it is missed. Usage: bench_wire_read [rounds] (default 15).
#include "bkds/records.hpp"
#include "wire/json.hpp"

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

std::string body_of_rows() {
  using namespace quorel::wire;
  using namespace quorel::bkds;
  DrfPage page;
  std::size_t size = 0;
  for (int i = 0; size < 1024 * 1024; ++i) {
    DailyActivityRow row;
    row.individual_uuid = "3f2a9c1e-7b4d-4e8a-9c1f-" + std::to_string(100000000000 + i);
    row.individual_type = 1 + i % 2;
    row.individual_full_name = "Öğrenci Adı Soyadı " + std::to_string(i);
    row.individual_identity_number = "12*****" + std::to_string(1000 + i % 9000);
    row.first_entry = "2025-03-01T08:15:00+03:00";
    if (i % 3) row.last_exit = "2025-03-01T16:45:30.250+03:00";
    row.session_count = i % 7;
    size += write(row).size() + 1;
    page.results.push_back(std::move(row));
  }
  page.count = static_cast<std::int64_t>(page.results.size());
  return write(page);
}

const std::string& body() {
  static const std::string b = body_of_rows();
  return b;
}

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Timing {
  double cpu = 0;   // seconds a run
  double wall = 0;  // seconds a run
};

// `runs` runs of f, timed together.
template <class F>
Timing time_runs(int runs, F&& f) {
  const double cpu0 = thread_cpu_seconds();
  const auto wall0 = std::chrono::steady_clock::now();
  for (int i = 0; i < runs; ++i) f();
  Timing t;
  t.cpu = (thread_cpu_seconds() - cpu0) / runs;
  t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count() / runs;
  return t;
}

struct Spread {
  double min, median, max;
};
Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v.front(), v[v.size() / 2], v.back()};
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  const std::string& text = body();
  simdjson::dom::parser parser;
  const simdjson::padded_string padded(text);
  bool failed = false;
  auto ours = [&] {
    auto page = quorel::wire::read_text<quorel::bkds::DrfPage>(text);
    if (!page || page->results.empty()) failed = true;
  };
  auto simd = [&] {
    simdjson::dom::element doc;
    if (parser.parse(padded).get(doc) != simdjson::SUCCESS) failed = true;
  };
  auto generic = [&] {
    auto value = nlohmann::json::parse(text);
    if (!value.is_object()) failed = true;
  };
  // Warm-up: the allocator's and the parser's memory reach their size.
  time_runs(5, ours);
  time_runs(5, simd);
  time_runs(1, generic);

  std::vector<double> ours_cpu, simd_cpu, generic_cpu, ours_wall, simd_wall, to_simd, to_generic;
  for (int r = 0; r < rounds && !failed; ++r) {
    Timing a = time_runs(20, ours);
    Timing b = time_runs(20, simd);
    Timing c = time_runs(3, generic);
    ours_cpu.push_back(a.cpu * 1e3);
    simd_cpu.push_back(b.cpu * 1e3);
    generic_cpu.push_back(c.cpu * 1e3);
    ours_wall.push_back(a.wall * 1e3);
    simd_wall.push_back(b.wall * 1e3);
    to_simd.push_back(a.cpu / b.cpu);
    to_generic.push_back(c.cpu / a.cpu);
  }
  if (failed) {
    std::fprintf(stderr, "wire_read: a parse failed\n");
    return 1;
  }
  auto show = [](const char* what, const std::vector<double>& v, const char* unit) {
    Spread s = spread(v);
    std::printf("%-44s min %7.3f  median %7.3f  max %7.3f %s\n", what, s.min, s.median, s.max, unit);
  };
  std::printf("wire_read: %zu bytes, %d rounds of 20 runs each\n", text.size(), rounds);
  show("reader into the records (CPU)", ours_cpu, "ms");
  show("simdjson DOM parse (CPU)", simd_cpu, "ms");
  show("nlohmann::json::parse (CPU)", generic_cpu, "ms");
  show("reader into the records (wall)", ours_wall, "ms");
  show("simdjson DOM parse (wall)", simd_wall, "ms");
  show("nlohmann time / reader time", to_generic, "x");
  show("reader time / simdjson time", to_simd, "x");
  const double ratio = spread(to_simd).median;
  constexpr double kGoal = 1.5;
  std::printf("wire_read against simdjson: %.2fx its time, median of the rounds (goal %.2fx) %s\n", ratio, kGoal,
              ratio <= kGoal ? "met" : "NOT met");
  return ratio <= kGoal ? 0 : 2;
}
