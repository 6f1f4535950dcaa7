#include "db/recompute_owed.hpp"

#include "db/migrations/scripts.hpp"
#include "db/stored_time.hpp"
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
  auto pending = [&](std::string_view sql) {
    const auto entry = std::find_if(catalog.begin(), catalog.end(),
                                    [&](const migrations::MigrationEntry& e) { return e.sql.data() == sql.data(); });
    return entry != catalog.end() && !applied.contains(entry->version);
  };
  // The rewrite into the one form also makes readings seen that the day's computation passed over
  // (a blank for the "T", no offset): their day is owed even when they keep it.
  const bool one_form = pending(migrations::scripts::v009_times_in_one_form);
  const bool to_local = pending(migrations::scripts::v008_times_at_local_offset);
  if (!one_form && !to_local) return 0;
  auto has_activities = conn.query_value<std::int64_t>(
      "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'activities'");
  if (!has_activities) return std::unexpected(has_activities.error());
  if (has_activities->value_or(0) == 0) return 0;

  // The conversions' own rule, as the program applies it to an arriving reading: a text that does
  // not change keeps its date.
  std::set<std::chrono::year_month_day> moved;
  auto walked = conn.for_each(
      one_form ? "SELECT DISTINCT activity_time FROM activities WHERE NOT (length(activity_time) = 25 AND "
                 "activity_time GLOB '????" "-??" "-??T??:??:[0-5]?+03:00')"
               : "SELECT DISTINCT activity_time FROM activities WHERE activity_time NOT LIKE '%+03:00'",
      [&](const Statement& row) {
        if (row.column_type(0) != ValueType::text) return;
        const std::string stored = row.column_text(0);
        const std::string local = one_form ? stored_time_text(stored) : util::at_local_offset(stored);
        if (local == stored) return;
        const auto from_text = util::date_part(stored), to_text = util::date_part(local);
        if (!from_text || !to_text) return;
        auto from = util::parse_date_checked(*from_text);
        auto to = util::parse_date_checked(*to_text);
        if (!from || !to) return;
        if (*from != *to) {
          moved.insert(*from);
          moved.insert(*to);
          return;
        }
        // A reading that keeps its date was computed with already when its text read and lay in
        // the bounds the day's computation selects by.
        const auto [day_first, day_last] = util::local_day_bounds(*to);
        if (one_form && !(util::parse_rfc3339(stored) && stored >= day_first && stored <= day_last)) moved.insert(*to);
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
