// Reading a 1 MiB body of records: our streaming reader straight into the records, against
// nlohmann::json::parse of the same bytes into a DOM.
#include "bkds/records.hpp"
#include "wire/json.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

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

void BM_wire_read_records(benchmark::State& state) {
  for (auto _ : state) {
    auto page = quorel::wire::read_text<quorel::bkds::DrfPage>(body());
    if (!page) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(page);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body().size()));
}
BENCHMARK(BM_wire_read_records)->Unit(benchmark::kMillisecond);

void BM_nlohmann_parse(benchmark::State& state) {
  for (auto _ : state) {
    auto value = nlohmann::json::parse(body());
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body().size()));
}
BENCHMARK(BM_nlohmann_parse)->Unit(benchmark::kMillisecond);

}  // namespace
