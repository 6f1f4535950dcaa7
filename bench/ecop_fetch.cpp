// 31 days of eÇop timetable (6,000 lessons with 3 students each: 18,000 rows) in a scratch
// MariaDB. Compares ecop_fetch_range over the month with reading the same SELECT raw through
// Connector/C (prepared, bound, every row fetched), in turns within the same run (medians of 9
// each); prints the ratio and whether it meets its limit (1.5x).
#include "libs/ecop/ecop.hpp"
#include "median.hpp"
#include "run_to_end.hpp"
#include "runtime/runtime.hpp"
#include "support/mariadb_fixture.hpp"

#include <mysql.h>

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

using quorel::bench::median_us;
using namespace quorel;
using namespace std::chrono;

namespace {

constexpr int kDays = 31;
constexpr int kLessons = 6000;
constexpr int kStudentsPerLesson = 3;
constexpr int kEducators = 120;
constexpr int kStudents = 900;

std::string ecop_bench_fill() {
  std::string sql = "USE ecop; INSERT INTO dersadlar VALUES (1, 'Matematik'), (2, 'Türkçe');"
                    "INSERT INTO snfkart VALUES (1, '5-A'), (2, '6-B');";
  sql += "INSERT INTO perkart VALUES ";
  for (int e = 1; e <= kEducators; ++e) sql += fmt::format("{}({}, 'Eğitimci {}', '{:011}')", e > 1 ? "," : "", e, e, e);
  sql += "; INSERT INTO ogrkart VALUES ";
  for (int s = 1; s <= kStudents; ++s)
    sql += fmt::format("{}({}, 'Öğrenci', 'Numara {}', '{:011}')", s > 1 ? "," : "", s, s, 50000000000LL + s);
  sql += "; INSERT INTO dnm_trp VALUES ";
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> day(1, kDays), slot(0, 19), educator(1, kEducators), student(1, kStudents);
  std::string links = "INSERT INTO ogr_vtrp VALUES ";
  for (int l = 1; l <= kLessons; ++l) {
    int s = slot(rng);
    sql += fmt::format("{}({}, '2025-03-{:02}', '{:02}:{:02}:00', {}, {}, {}, {})", l > 1 ? "," : "", l, day(rng),
                       8 + s / 2, (s % 2) * 30, l % 5 == 0 ? 1 : 0, educator(rng), 1 + l % 2, 1 + l % 2);
    for (int k = 0; k < kStudentsPerLesson; ++k)
      links += fmt::format("{}({}, {})", l == 1 && k == 0 ? "" : ",", l, student(rng));
  }
  return sql + ";" + links;
}

// The same statement, every column bound and every row fetched, nothing converted.
bool ecop_bench_raw(MYSQL* m, std::size_t& rows_out) {
  MYSQL_STMT* stmt = mysql_stmt_init(m);
  auto sql = ecop::kEcopRangeSql;
  if (mysql_stmt_prepare(stmt, sql.data(), static_cast<unsigned long>(sql.size())) != 0) return false;
  std::string first = "2025-03-01", last = "2025-03-31";
  unsigned long first_len = first.size(), last_len = last.size();
  std::array<MYSQL_BIND, 2> params{};
  params[0].buffer_type = MYSQL_TYPE_STRING;
  params[0].buffer = first.data();
  params[0].length = &first_len;
  params[1].buffer_type = MYSQL_TYPE_STRING;
  params[1].buffer = last.data();
  params[1].length = &last_len;
  mysql_stmt_bind_param(stmt, params.data());
  if (mysql_stmt_execute(stmt) != 0) return false;
  if (mysql_stmt_store_result(stmt) != 0) return false;
  std::array<MYSQL_BIND, 12> out{};
  std::array<std::array<char, 256>, 12> buf{};
  std::array<unsigned long, 12> len{};
  std::array<my_bool, 12> null{};
  for (int i = 0; i < 12; ++i) {
    out[i].buffer_type = MYSQL_TYPE_STRING;
    out[i].buffer = buf[i].data();
    out[i].buffer_length = buf[i].size();
    out[i].length = &len[i];
    out[i].is_null = &null[i];
  }
  mysql_stmt_bind_result(stmt, out.data());
  std::size_t rows = 0;
  while (mysql_stmt_fetch(stmt) == 0) ++rows;
  mysql_stmt_close(stmt);
  rows_out = rows;
  return rows == static_cast<std::size_t>(kLessons * kStudentsPerLesson);
}

}  // namespace

int main() {
  std::unique_ptr<test::MariadbServer> server;
  try {
    server = std::make_unique<test::MariadbServer>();
    server->exec(ecop_bench_fill());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mariadb: %s\n", e.what());
    return 1;
  }
  auto config = ecop::ecop_config_from_url("127.0.0.1:" + std::to_string(server->port()),
                                           std::string(test::MariadbServer::kUser),
                                           std::string(test::MariadbServer::kPassword));
  auto conn = bench::run_to_end(ecop::ecop_connect(config));
  if (!conn) {
    std::fprintf(stderr, "connect: %s\n", conn.error().text().c_str());
    return 1;
  }
  MYSQL* raw_conn = mysql_init(nullptr);
  unsigned protocol = MYSQL_PROTOCOL_TCP;
  mysql_optionsv(raw_conn, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_optionsv(raw_conn, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  if (!mysql_real_connect(raw_conn, "127.0.0.1", config.user.c_str(), config.password.c_str(), "ecop", config.port,
                          nullptr, 0)) {
    std::fprintf(stderr, "raw connect: %s\n", mysql_error(raw_conn));
    return 1;
  }
  std::size_t rows = 0;
  auto raw = [&] { return ecop_bench_raw(raw_conn, rows); };
  std::string failure;
  auto fetch = [&] {
    auto lessons = bench::run_to_end(ecop::ecop_fetch_range(*conn, year{2025} / 3 / 1, year{2025} / 3 / 31));
    if (!lessons) failure = lessons.error().text();
    return lessons && lessons->size() == static_cast<std::size_t>(kLessons);
  };
  raw();
  fetch();
  // In turns, so that a load that comes and goes on the machine falls on both alike.
  std::vector<double> raw_runs, fetch_runs;
  for (int i = 0; i < 9; ++i) {
    raw_runs.push_back(median_us(1, raw));
    fetch_runs.push_back(median_us(1, fetch));
    if (raw_runs.back() < 0 || fetch_runs.back() < 0) break;
  }
  mysql_close(raw_conn);
  if (std::ranges::any_of(raw_runs, [](double t) { return t < 0; }) ||
      std::ranges::any_of(fetch_runs, [](double t) { return t < 0; })) {
    std::fprintf(stderr, "failed: %s (raw rows %zu)\n", failure.c_str(), rows);
    return 1;
  }
  std::ranges::sort(raw_runs);
  std::ranges::sort(fetch_runs);
  const double base = raw_runs[raw_runs.size() / 2];
  const double fetch_us = fetch_runs[fetch_runs.size() / 2];
  const double ratio = fetch_us / base;
  std::printf("raw Connector/C read  %9.0f us (%zu rows)\n", base, rows);
  std::printf("ecop_fetch_range      %9.0f us  %.2fx (limit 1.5x) %s\n", fetch_us, ratio, ratio < 1.5 ? "met" : "NOT met");
  return ratio < 1.5 ? 0 : 2;
}
