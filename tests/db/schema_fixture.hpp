// Database files for the schema upgrade and reconcile tests, built from SQL.
#pragma once

#include "db/backup.hpp"
#include "db/pool.hpp"
#include "support/db.hpp"
#include "support/test_support.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace quorel::test {

// An encrypted database file in a fresh folder, filled by a script.
struct FixtureDb {
  TempDir dir;
  std::filesystem::path path = dir / "quorel.db";
  std::shared_ptr<db::Pool> pool = open_test_pool(path);

  explicit FixtureDb(std::string_view sql = {}) {
    if (!sql.empty()) run(sql);
  }
  void run(std::string_view sql) const {
    auto conn = value_or_fail(pool->acquire());
    if (auto r = conn->execute_batch(sql); !r) throw std::runtime_error("fixture: " + r.error());
  }
  std::int64_t scalar(std::string_view sql) const {
    auto conn = value_or_fail(pool->acquire());
    return value_or_fail(conn->query_value<std::int64_t>(sql)).value_or(-1);
  }
  std::string text(std::string_view sql) const {
    auto conn = value_or_fail(pool->acquire());
    return value_or_fail(conn->query_value<std::string>(sql)).value_or("<none>");
  }
  // The first column of every row, as text, joined with ",".
  std::string column(std::string_view sql) const {
    auto conn = value_or_fail(pool->acquire());
    std::string out;
    check(conn->for_each(sql, [&](const db::Statement& s) {
      if (!out.empty()) out += ",";
      out += s.is_null(0) ? "NULL" : s.get<std::string>(0);
    }));
    return out;
  }
  bool has_table(std::string_view name) const {
    auto conn = value_or_fail(pool->acquire());
    return value_or_fail(conn->query_value<std::int64_t>(
                             "SELECT count(*) FROM sqlite_master WHERE type='table' AND name = ?1", name))
               .value_or(0) > 0;
  }
  // Names of the quarantine tables, sorted.
  std::vector<std::string> quarantine_tables() const {
    std::vector<std::string> out;
    auto conn = value_or_fail(pool->acquire());
    check(conn->for_each("SELECT name FROM sqlite_master WHERE name LIKE '\\_quarantine\\_%' ESCAPE '\\' ORDER BY name",
                         [&](const db::Statement& s) { out.push_back(s.get<std::string>(0)); }));
    return out;
  }
  static void check(const db::Result<void>& r) {
    if (!r) throw std::runtime_error(r.error());
  }
  // Backup files beside the database.
  std::size_t backups() const {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      n += e.path().filename().string().starts_with("quorel.db.bak.");
    return n;
  }
};

}  // namespace quorel::test
