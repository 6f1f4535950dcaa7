#include "db/recompute_owed.hpp"

#include "db/migrations/scripts.hpp"
#include "util/calendar.hpp"
#include "wire/text.hpp"

#include <algorithm>
#include <set>
#include <string>

namespace quorel::db {

namespace {

Result<bool> owed_table_exists(Connection& conn) {
  auto n = conn.query_value<std::int64_t>("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?1",
                                          kRecomputeOwedTable);
  if (!n) return std::unexpected(n.error());
  return n->value_or(0) > 0;
}

std::string owed_table() { return quote_identifier(kRecomputeOwedTable); }

}  // namespace

Result<std::size_t> note_days_moved_by_offset_conversion(Connection& conn, const migrations::AppliedMap& applied,
                                                         const std::vector<migrations::MigrationEntry>& catalog) {
  const auto conversion = std::find_if(catalog.begin(), catalog.end(), [](const migrations::MigrationEntry& e) {
    return e.sql.data() == migrations::scripts::v008_times_at_local_offset.data();
  });
  if (conversion == catalog.end() || applied.contains(conversion->version)) return 0;
  auto has_activities = conn.query_value<std::int64_t>(
      "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'activities'");
  if (!has_activities) return std::unexpected(has_activities.error());
  if (has_activities->value_or(0) == 0) return 0;

  // The conversion's own rule, as the program applies it to an arriving reading: a text that does
  // not change keeps its date.
  std::set<std::chrono::year_month_day> moved;
  auto walked = conn.for_each(
      "SELECT DISTINCT activity_time FROM activities WHERE activity_time NOT LIKE '%+03:00'", [&](const Statement& row) {
        if (row.column_type(0) != ValueType::text) return;
        const std::string stored = row.column_text(0);
        const std::string local = util::at_local_offset(stored);
        if (local == stored) return;
        const auto from_text = util::date_part(stored), to_text = util::date_part(local);
        if (!from_text || !to_text) return;
        auto from = util::parse_date_checked(*from_text);
        auto to = util::parse_date_checked(*to_text);
        if (!from || !to || *from == *to) return;
        moved.insert(*from);
        moved.insert(*to);
      });
  if (!walked) return std::unexpected(walked.error());
  if (moved.empty()) return 0;

  auto tx = Transaction::immediate(conn);
  if (!tx) return std::unexpected(tx.error());
  if (auto r = conn.execute_batch("CREATE TABLE IF NOT EXISTS " + owed_table() + " (day TEXT PRIMARY KEY)"); !r)
    return std::unexpected(r.error());
  for (const auto& day : moved) {
    if (auto r = conn.execute("INSERT OR IGNORE INTO " + owed_table() + " (day) VALUES (?1)", day); !r)
      return std::unexpected(r.error());
  }
  auto n = conn.query_value<std::int64_t>("SELECT count(*) FROM " + owed_table());
  if (!n) return std::unexpected(n.error());
  if (auto r = tx->commit(); !r) return std::unexpected(r.error());
  return static_cast<std::size_t>(n->value_or(0));
}

Result<std::vector<std::chrono::year_month_day>> owed_recompute_days(Connection& conn) {
  std::vector<std::chrono::year_month_day> out;
  auto exists = owed_table_exists(conn);
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) return out;
  auto r = conn.for_each("SELECT day FROM " + owed_table() + " ORDER BY day", [&](const Statement& row) {
    if (row.column_type(0) != ValueType::text) return;
    if (auto d = row.get<std::optional<std::chrono::year_month_day>>(0)) out.push_back(*d);
  });
  if (!r) return std::unexpected(r.error());
  return out;
}

Result<void> settle_recompute_day(Connection& conn, std::chrono::year_month_day date) {
  auto exists = owed_table_exists(conn);
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) return {};
  auto tx = Transaction::immediate(conn);
  if (!tx) return std::unexpected(tx.error());
  if (auto r = conn.execute("DELETE FROM " + owed_table() + " WHERE day = ?1", date); !r)
    return std::unexpected(r.error());
  auto left = conn.query_value<std::int64_t>("SELECT count(*) FROM " + owed_table());
  if (!left) return std::unexpected(left.error());
  if (left->value_or(0) == 0) {
    if (auto r = conn.execute_batch("DROP TABLE " + owed_table()); !r) return std::unexpected(r.error());
  }
  return tx->commit();
}

}  // namespace quorel::db
