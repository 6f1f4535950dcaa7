// A v6 plan fetch of one month from the loopback Lila server (3,000 students, 200 educators,
// 4,000 events), against fetching the same pages raw with the same HTTP client in the same run:
// the client's own work (page readers, JSON, name matching) is the difference. The "ratio"
// counter is client time over raw time.
#include "fakes/lila_server.hpp"
#include "libs/lila/v6.hpp"

#include "run_to_end.hpp"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include <chrono>
#include <stdexcept>

namespace {

using namespace quorel;
using namespace std::chrono;

constexpr int kStudents = 3000;
constexpr int kEducators = 200;
constexpr int kEvents = 4000;

std::string bench_guid(int kind, int n) { return fmt::format("{:08x}-0000-4000-8000-{:012x}", kind, n); }

void fill(fakes::FakeLilaServer& fake) {
  std::vector<fakes::LilaFakePerson> students, educators;
  for (int i = 1; i <= kStudents; ++i)
    students.push_back({i, bench_guid(1, i), fmt::format("Öğrenci Ad{} Soyadı{}", i, i % 97),
                        fmt::format("{:011}", 20000000000LL + i)});
  for (int i = 1; i <= kEducators; ++i)
    educators.push_back({100000 + i, bench_guid(2, i), fmt::format("Eğitmen Kişi{}", i), fmt::format("{:011}", 30000000000LL + i)});
  std::vector<fakes::LilaFakeLesson> lessons;
  for (int i = 1; i <= kEvents; ++i) {
    int day = 1 + i % 28, hour = 8 + i % 10;
    std::vector<std::int64_t> who = {1 + (i * 7) % kStudents};
    if (i % 5 == 0) who.push_back(1 + (i * 13) % kStudents);
    lessons.push_back({i, fmt::format("2025-03-{:02}", day), fmt::format("{:02}:00", hour), fmt::format("{:02}:40", hour),
                       "", 100000 + 1 + i % kEducators, who, ""});
  }
  fake.set_students(std::move(students));
  fake.set_educators(std::move(educators));
  fake.set_lessons(std::move(lessons));
}

runtime::awaitable<std::size_t> client_fetch(lila::LilaV6Session& session) {
  co_await session.reset_cache();
  auto plans = co_await session.fetch_plans(year{2025} / 3 / 1, year{2025} / 3 / 31);
  if (!plans) throw std::runtime_error(lila::display_lila_error(plans.error()));
  co_return plans->lessons.size();
}

// The same requests, sent and read as text only.
runtime::awaitable<std::size_t> raw_fetch(lila::LilaHttp& http, std::string base) {
  std::size_t bytes = 0;
  auto take = [&](const lila::LilaResult<lila::LilaReply>& r) {
    if (!r) throw std::runtime_error(lila::display_lila_error(r.error()));
    bytes += r->body.size();
  };
  for (int page = 1; page <= kStudents / lila::kV6PeopleRows + 1; ++page)
    take(co_await http.send(lila::build_people_page_request(base, "Ogrenci", lila::kV6PeopleRows, page)));
  take(co_await http.send(lila::build_people_page_request(base, "Personel", lila::kV6PeopleRows, 1)));
  take(co_await http.send(lila::build_planning_page_request(base)));
  const std::string token = fakes::FakeLilaServer::kPlanningToken, egitim = fakes::FakeLilaServer::kEgitimTuruId;
  const lila::Date first = year{2025} / 3 / 1, end = year{2025} / 4 / 1;
  take(co_await http.send(lila::build_fill_personel_request(base, first, end, egitim, 1, token)));
  for (int i = 1; i <= kEducators; ++i) {
    std::vector<std::string> one{bench_guid(2, i)};
    take(co_await http.send(lila::build_data_events_request(base, first, end, egitim, 1, one, token)));
  }
  co_return bytes;
}

void BM_lila_v6_fetch_month(benchmark::State& state) {
  fakes::FakeLilaServer fake(fakes::FakeLilaServer::Generation::v6);
  fill(fake);
  auto http = std::make_shared<lila::LilaHttp>(fake.base_url());
  if (auto login = bench::run_to_end(lila::lila_v6_login(*http, fake.base_url(), "kurum", "lila-parola")); !login) {
    state.SkipWithError(lila::display_lila_error(login.error()).c_str());
    return;
  }
  lila::LilaV6Session session(http, fake.base_url(), "kurum", "lila-parola");
  if (bench::run_to_end(client_fetch(session)) != kEvents) {
    state.SkipWithError("the fetch did not return every event");
    return;
  }
  nanoseconds client{0}, raw{0};
  for (auto _ : state) {
    auto t0 = steady_clock::now();
    benchmark::DoNotOptimize(bench::run_to_end(client_fetch(session)));
    auto t1 = steady_clock::now();
    benchmark::DoNotOptimize(bench::run_to_end(raw_fetch(*http, fake.base_url())));
    auto t2 = steady_clock::now();
    client += t1 - t0;
    raw += t2 - t1;
  }
  state.counters["client_ms"] = duration<double, std::milli>(client).count() / static_cast<double>(state.iterations());
  state.counters["raw_ms"] = duration<double, std::milli>(raw).count() / static_cast<double>(state.iterations());
  state.counters["ratio"] = static_cast<double>(client.count()) / static_cast<double>(raw.count());
}

}  // namespace

BENCHMARK(BM_lila_v6_fetch_month)->Unit(benchmark::kMillisecond)->Iterations(5);
