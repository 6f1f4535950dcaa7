// The Yo-Peck lesson-hour preview of one day with 1,500 timetable rows (from the loopback TDS
// responder) and 1,500 local plans, against its two unavoidable parts measured in the same run:
// the provider's day read (connect and fetch) plus building the day's drafts. Prints the ratio and
// whether it meets its limit (2x).
#include "attendance/day.hpp"
#include "db/secrets.hpp"
#include "fakes/tds_server.hpp"
#include "lesson_hours/service.hpp"
#include "libs/yopeck/yopeck.hpp"
#include "median.hpp"
#include "run_to_end.hpp"
#include "runtime/runtime.hpp"
#include "scratch_db.hpp"

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdio>
#include <optional>

using namespace quorel;
using namespace std::chrono;

namespace {

constexpr int kRows = 1500;
constexpr int kEducators = 100;
constexpr int kHours = 15;  // lesson hours of the day, 50 minutes apart from 08:00

std::string saat_bench_clock(int hour) {
  const int m = 8 * 60 + (hour - 1) * 50;
  return fmt::format("{:02}:{:02}", m / 60, m % 60);
}

// Student i (1-based) has one lesson: hour (i % kHours) + 1 with educator (i % kEducators) + 1.
void saat_bench_provider(fakes::FakeTdsServer& tds) {
  std::string sql = "INSERT INTO dbo.MerSaat VALUES ";
  for (int h = 1; h <= kHours; ++h) {
    const std::string at = saat_bench_clock(h);
    const int end = 8 * 60 + (h - 1) * 50 + 40;
    sql += fmt::format("{}({}, '1899-12-30 {}:00.0000000', '1899-12-30 {:02}:{:02}:00.0000000')", h > 1 ? "," : "", h,
                       at, end / 60, end % 60);
  }
  sql += "; INSERT INTO dbo.personel VALUES ";
  for (int e = 1; e <= kEducators; ++e) sql += fmt::format("{}({}, 'Eğitimci', '{}', NULL)", e > 1 ? "," : "", e, e);
  sql += "; INSERT INTO dbo.student VALUES ";
  for (int s = 1; s <= kRows; ++s) sql += fmt::format("{}({}, 'Öğrenci', '{}', NULL)", s > 1 ? "," : "", s, s);
  sql += "; INSERT INTO dbo.timetable VALUES ";
  for (int s = 1; s <= kRows; ++s) {
    // Every third lesson's start was moved by hand.
    const std::string moved = s % 3 == 0 ? "'1899-12-30 " + saat_bench_clock(s % kHours + 1) + ":00.0000000'" : "NULL";
    sql += fmt::format("{}('2025-03-10 00:00:00.0000000', {}, {}, {}, 0, NULL, {}, NULL, NULL, NULL)",
                       s > 1 ? "," : "", s % kHours + 1, s % kEducators + 1, s, moved);
  }
  tds.exec(sql);
}

std::string saat_bench_local(db::Pool& pool, const config::Key32& key, const std::string& address,
                             const fakes::FakeTdsServer& tds) {
  auto c = pool.acquire();
  if (!c) return c.error();
  auto& conn = **c;
  auto tx = conn.execute("BEGIN");
  if (!tx) return tx.error();
  for (int e = 1; e <= kEducators; ++e) {
    auto r = conn.execute("INSERT INTO individuals (uuid, full_name, individual_type) VALUES (?1, ?1, 2)",
                          fmt::format("e{}", e));
    if (!r) return r.error();
  }
  for (int s = 1; s <= kRows; ++s) {
    const std::string uuid = fmt::format("s{}", s);
    auto r = conn.execute("INSERT INTO individuals (uuid, full_name, individual_type) VALUES (?1, ?1, 1)", uuid);
    if (!r) return r.error();
    r = conn.execute("INSERT INTO external_person_links (provider, external_kind, external_id, zuv_uuid) "
                     "VALUES ('yopeck', 'student', ?1, ?2)",
                     std::to_string(s), uuid);
    if (!r) return r.error();
    // Half the plans without camera check (their actual start is the planned one), half with.
    const std::string at = "2025-03-10T" + saat_bench_clock(s % kHours + 1) + ":00+03:00";
    r = conn.execute("INSERT INTO plans (start_at, end_at, educator_zuv_uuid, lesson_kind_id) VALUES (?1, ?1, ?2, ?3)",
                     at, fmt::format("e{}", s % kEducators + 1), s % 2 == 0 ? 2 : 1);
    if (!r) return r.error();
    r = conn.execute("INSERT INTO plan_students (plan_id, student_zuv_uuid) VALUES (?1, ?2)", conn.last_insert_rowid(),
                     uuid);
    if (!r) return r.error();
  }
  auto sealed = db::encrypt_secret(key, tds.password());
  if (!sealed) return "seal";
  auto r = conn.execute("INSERT INTO provider_credentials (provider, server_url, username, password_cipher, "
                        "password_nonce) VALUES ('yopeck', ?1, ?2, ?3, ?4)",
                        address, tds.user(), sealed->ciphertext, sealed->nonce);
  if (!r) return r.error();
  auto done = conn.execute("COMMIT");
  return done ? std::string() : done.error();
}

}  // namespace

int main() {
  bench::ScratchDb scratch;
  if (!bench::ready(scratch)) return 1;
  fakes::FakeTdsServer tds;
  saat_bench_provider(tds);
  const std::string address = "127.0.0.1:" + std::to_string(tds.port()) + "/" + tds.database();
  config::Key32 key{};
  key.fill(9);
  if (auto e = saat_bench_local(*scratch.pool, key, address, tds); !e.empty()) {
    std::fprintf(stderr, "local day: %s\n", e.c_str());
    return 1;
  }
  const auto date = year{2025} / 3 / 10;
  std::string failure;
  std::size_t rows = 0;
  auto preview = [&] {
    auto r = bench::run_to_end(lesson_hours::saat_preview(scratch.pool, key, date, plan_import::ProviderKind::Yopeck));
    if (!r) failure = r.error();
    if (r) rows = r->size();
    return r && r->size() == static_cast<std::size_t>(kRows);
  };
  auto parts = [&] {
    auto config = yopeck::yopeck_config_from_url(address, tds.user(), tds.password());
    auto conn = bench::run_to_end(yopeck::yopeck_connect(config));
    if (!conn) return false;
    auto day = bench::run_to_end(yopeck::yopeck_fetch_saat_day(*conn, date));
    if (!day || day->size() != static_cast<std::size_t>(kRows)) return false;
    auto drafts = attendance::build_day_drafts_for_date(*scratch.pool, date, system_clock::now());
    return drafts && drafts->size() == static_cast<std::size_t>(kRows);
  };
  preview();
  parts();
  const auto timed = bench::against_baseline(5, parts, {{preview}});
  if (!timed) {
    std::fprintf(stderr, "failed: %s (rows %zu)\n", failure.c_str(), rows);
    return 1;
  }
  const double base = timed->base_us, preview_us = timed->steps_us[0];
  const double ratio = preview_us / base;
  std::printf("day read + day drafts %9.0f us (%d rows, %d plans)\n", base, kRows, kRows);
  std::printf("saat_preview          %9.0f us  %.2fx (limit 2x) %s\n", preview_us, ratio, ratio < 2 ? "met" : "NOT met");
  return ratio < 2 ? 0 : 2;
}
