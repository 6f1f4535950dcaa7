// The BKDS comparison of 31 days (1,500 people, 60,000 local activities, 30,000 BKDS rows)
// through the direct path against the loopback BKDS, beside fetching the same BKDS pages raw
// (the same requests, bodies read, nothing parsed) in the same run; prints the ratio and whether
// it stays under 2x.
#include "bkds/compare.hpp"
#include "db/pool.hpp"
#include "fakes/bkds_server.hpp"
#include "median.hpp"
#include "scratch_db.hpp"

#include <fmt/format.h>

#include <cstdio>

namespace {

using namespace quorel;
using namespace std::chrono;

constexpr int kDays = 31;
constexpr int kPeople = 1500;
constexpr int kPerDay = 968;  // person-days a day: 31 x 968 x 2 = 59,968 activities, 30,008 BKDS rows

std::string bench_day(int d) { return fmt::format("2026-03-{:02}", d + 1); }

bool fill(db::Pool& pool, fakes::FakeBkdsServer& server) {
  auto conn = pool.acquire();
  if (!conn) return false;
  if (!(*conn)->execute("BEGIN")) return false;
  for (int i = 0; i < kPeople; ++i) {
    if (!(*conn)->execute("INSERT INTO individuals (uuid, full_name, individual_type) VALUES (?1, ?2, 1)",
                          fmt::format("p-{:04}", i), fmt::format("Kişi {}", i)))
      return false;
  }
  std::vector<fakes::FakeBkdsRow> rows;
  int n = 0;
  for (int d = 0; d < kDays; ++d) {
    for (int k = 0; k < kPerDay; ++k) {
      int person = (d * 37 + k) % kPeople;
      std::string uuid = fmt::format("p-{:04}", person);
      std::string in = fmt::format("{}T08:{:02}:00+03:00", bench_day(d), k % 60);
      std::string out = fmt::format("{}T15:{:02}:00+03:00", bench_day(d), k % 60);
      for (const auto& [type, time] : {std::pair{"entry", in}, std::pair{"exit", out}}) {
        if (!(*conn)->execute("INSERT INTO activities (uuid, individual_uuid, activity_type, activity_time, "
                              "server_created_at, server_updated_at) VALUES (?1, ?2, ?3, ?4, ?4, ?4)",
                              fmt::format("a-{}", n++), uuid, type, time))
          return false;
      }
      // Every tenth person-day starts late in BKDS.
      std::string bkds_in = k % 10 == 0 ? fmt::format("{}T09:{:02}:00+03:00", bench_day(d), k % 60) : in;
      rows.push_back({uuid, "K** " + std::to_string(person), "", 1, bkds_in, out, 1});
    }
  }
  server.add_rows(std::move(rows));
  return static_cast<bool>((*conn)->execute("COMMIT"));
}

}  // namespace

int main() {
  bench::ScratchDb scratch;
  if (!bench::ready(scratch)) return 1;
  fakes::FakeBkdsServer server;
  server.set_page_size_cap(bkds::kDailyActivityPageSize);
  if (!fill(*scratch.pool, server)) {
    std::fprintf(stderr, "fill failed\n");
    return 1;
  }

  // The raw side: the same pages over the same HTTP transport, bodies read and not parsed.
  auto session = bkds::bkds_session_step(*bkds::bkds_transport_defaults(server.site_url()), server.api_url(),
                                         server.current_refresh_token());
  if (!session) {
    std::fprintf(stderr, "session: %s\n", session.error().text().c_str());
    return 1;
  }
  std::size_t raw_bytes = 0;
  auto raw = [&] {
    // The access token of the server's current session: refreshed once, like the comparison.
    auto s = bkds::bkds_session_step(*bkds::bkds_transport_defaults(server.site_url()), server.api_url(),
                                     server.current_refresh_token());
    if (!s) return false;
    raw_bytes = 0;
    for (int d = 0; d < kDays; ++d) {
      for (int page = 1; page <= 2; ++page) {
        auto body = s->client->get_ok(bkds::daily_activity_path(s->institution, bench_day(d), bench_day(d), page));
        if (!body) return false;
        raw_bytes += body->size();
      }
    }
    return true;
  };
  std::string failure;
  std::size_t rows = 0;
  auto compare = [&] {
    bkds::RunOptions options;
    options.api_base = server.api_url();
    options.now = time_point_cast<nanoseconds>(system_clock::now());
    auto report = bkds::run_bkds_comparison(*scratch.pool, server.current_refresh_token(),
                                            std::chrono::year{2026} / 3 / 1,
                                            std::chrono::year{2026} / 3 / kDays, nullptr, options);
    if (!report) {
      failure = std::holds_alternative<std::string>(report.error()) ? std::get<std::string>(report.error()) : "other";
      return false;
    }
    rows = report->rows.size();
    return report->checked_person_days == kDays * kPerDay;
  };
  raw();
  compare();
  const auto timed = bench::against_baseline(5, raw, {{compare}});
  if (!timed) {
    std::fprintf(stderr, "failed: %s\n", failure.c_str());
    return 1;
  }
  const double base = timed->base_us, compare_us = timed->steps_us[0];
  const double ratio = compare_us / base;
  std::printf("raw BKDS pages        %9.0f us (%zu bytes)\n", base, raw_bytes);
  std::printf("compare_with_bkds     %9.0f us (%zu rows)  %.2fx (limit 2x) %s\n", compare_us, rows, ratio,
              ratio < 2 ? "met" : "NOT met");
  return ratio < 2 ? 0 : 2;
}
