#include "db/recompute_owed.hpp"

#include "db/memory_map.hpp"
#include "db/migrations/scripts.hpp"
#include "db/stored_time.hpp"
#include "log/log.hpp"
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

const std::string& rewrite_target() {
  static const std::string t = log::target("db::stored_time");
  return t;
}

// The dates a reading's rewrite makes owed: both when it moves to another date. One that keeps its
// date was computed with already when its text read and lay in the bounds the day's computation
// selects by; `judge_bounds` is off for the offset conversion, which only ever moved dates.
void note_reading_days(std::string_view stored, std::string_view local, std::set<std::chrono::year_month_day>& owed,
                       bool judge_bounds = true) {
  const auto from_text = util::date_part(stored), to_text = util::date_part(local);
  if (!from_text || !to_text) return;
  auto from = util::parse_date_checked(*from_text);
  auto to = util::parse_date_checked(*to_text);
  if (!from || !to) return;
  if (*from != *to) {
    owed.insert(*from);
    owed.insert(*to);
    return;
  }
  if (!judge_bounds) return;
  const auto [day_first, day_last] = util::local_day_bounds(*to);
  if (!(util::parse_rfc3339(stored) && stored >= day_first && stored <= day_last)) owed.insert(*to);
}

// A lesson's day is its start's date text: both dates when the rewrite moves it.
void note_lesson_days(std::string_view stored, std::string_view local, std::set<std::chrono::year_month_day>& owed) {
  for (auto text : {stored, local}) {
    if (auto d = util::date_part(text)) {
      if (auto day = util::parse_date_checked(*d)) owed.insert(*day);
    }
  }
}

// The store's time columns, table by table, with the index of their rows in another form.
struct TimeTable {
  std::string_view table;
  std::string_view index;
  std::vector<std::string_view> columns;
  // The columns whose rewrite makes dates owed, and how.
  bool readings = false;
  std::size_t lesson_columns = 0;
  // The column that leads the table's other index over a time column, if any: a batch's updates
  // go in its order (see rewrite_table).
  std::string_view leading = {};
};

const std::vector<TimeTable>& time_tables() {
  static const std::vector<TimeTable> tables = {
      {"activities", "idx_activities_time_not_one_form", {"activity_time"}, true, 0, "individual_uuid"},
      {"plans",
       "idx_plans_time_not_one_form",
       {"start_at", "end_at", "actual_start_at", "actual_end_at", "expected_start_at", "expected_end_at"},
       false,
       2},
      {"external_plan_links", "idx_external_plan_links_time_not_one_form", {"planned_start", "planned_end"}, false, 0},
  };
  return tables;
}

// A text not in the one form: the shape the indexes of migration 11 are made over, in the same
// words (the planner takes such an index only for a condition it finds in the query's). The form
// has seconds and then a fraction of 3, 6 or 9 digits whose last three are not all zeros, or none:
// ".000", ".100000" and ".500000000" are texts of another form.
std::string other_form(std::string_view x) {
  const std::string c(x);
  const std::string digits3 = "[0-9][0-9][0-9]";
  const std::string head = c + R"sql( GLOB '????-??-??T??:??:[0-5]?)sql";
  const std::string last_not_zeros = " AND " + c + " NOT GLOB '*000+03:00'";
  return "(typeof(" + c + ") = 'text' AND NOT ((length(" + c + ") = 25 AND " + head + "+03:00') OR (length(" + c +
         ") = 29 AND " + head + "." + digits3 + "+03:00'" + last_not_zeros + ") OR (length(" + c + ") = 32 AND " +
         head + "." + digits3 + digits3 + "+03:00'" + last_not_zeros + ") OR (length(" + c + ") = 35 AND " + head +
         "." + digits3 + digits3 + digits3 + "+03:00'" + last_not_zeros + ")))";
}

Result<bool> index_exists(Connection& conn, std::string_view name) {
  auto n = conn.query_value<std::int64_t>("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = ?1", name);
  if (!n) return std::unexpected(n.error());
  return n->value_or(0) > 0;
}

Result<void> note_owed(Connection& conn, const std::set<std::chrono::year_month_day>& days) {
  if (days.empty()) return {};
  if (auto r = conn.execute_batch("CREATE TABLE IF NOT EXISTS " + owed_table() + " (day TEXT PRIMARY KEY)"); !r)
    return std::unexpected(r.error());
  for (const auto& day : days) {
    if (auto r = conn.execute("INSERT OR IGNORE INTO " + owed_table() + " (day) VALUES (?1)", day); !r)
      return std::unexpected(r.error());
  }
  return {};
}

struct Change {
  std::int64_t rowid;
  std::size_t column;
  std::string text;
  std::string leading;
};

Result<std::size_t> rewrite_table(Connection& conn, const TimeTable& t, std::size_t batch, OneFormScope scope) {
  auto indexed = index_exists(conn, t.index);
  if (!indexed) return std::unexpected(indexed.error());
  if (!*indexed && scope == OneFormScope::indexed) return 0;
  std::string where;
  for (const auto& c : t.columns) where += (where.empty() ? "" : " OR ") + other_form(c);
  std::string select = "SELECT rowid";
  for (const auto& c : t.columns) select += ", " + std::string(c);
  if (!t.leading.empty()) select += ", " + std::string(t.leading);
  select += " FROM " + std::string(t.table) + (*indexed ? " INDEXED BY " + std::string(t.index) : std::string()) +
            " WHERE (" + where + ") AND rowid > ?1 ORDER BY rowid LIMIT ?2";
  std::vector<std::string> updates;
  for (const auto& c : t.columns)
    updates.push_back("UPDATE " + std::string(t.table) + " SET " + std::string(c) + " = ?2 WHERE rowid = ?1");
  // A long walk tells its progress every tenth of what it walks: along the index, the rows the
  // index held when it began (counted once: the walk reads each of them anyway); over the whole
  // table, its place in the rowid range, which costs nothing to know (a count of the rows to
  // rewrite would read the whole table once more, a tenth of the walk's own time).
  std::int64_t total = 0;
  if (*indexed) {
    auto n = conn.query_value<std::int64_t>("SELECT count(*) FROM " + std::string(t.table) + " INDEXED BY " +
                                            std::string(t.index) + " WHERE " + where);
    if (!n) return std::unexpected(n.error());
    total = n->value_or(0);
  } else {
    auto top = conn.query_value<std::int64_t>("SELECT max(rowid) FROM " + std::string(t.table));
    if (!top) return std::unexpected(top.error());
    total = top->value_or(0);
  }
  const bool long_walk = total > static_cast<std::int64_t>(batch) * 4;
  std::int64_t walked_rows = 0;
  const auto started = std::chrono::steady_clock::now();
  std::int64_t logged_tenths = 0;
  // Rows with at least one time rewritten, however many of their columns changed.
  std::size_t rewritten = 0;
  std::int64_t after = 0;
  std::vector<Change> changes;
  while (true) {
    changes.clear();
    std::set<std::chrono::year_month_day> owed;
    std::size_t seen = 0, rows_changed = 0;
    auto walked = conn.for_each(
        select,
        [&](const Statement& row) {
          ++seen;
          after = row.column_int64(0);
          const std::size_t changes_before = changes.size();
          for (std::size_t i = 0; i < t.columns.size(); ++i) {
            const int col = static_cast<int>(i) + 1;
            if (row.column_type(col) != ValueType::text) continue;
            const std::string stored = row.column_text(col);
            std::string local = stored_time_text(stored);
            if (local == stored) continue;
            if (t.readings) note_reading_days(stored, local, owed);
            if (i < t.lesson_columns) note_lesson_days(stored, local, owed);
            changes.push_back(Change{after, i, std::move(local), std::string()});
            if (!t.leading.empty()) changes.back().leading = row.column_text(static_cast<int>(t.columns.size()) + 1);
          }
          if (changes.size() > changes_before) ++rows_changed;
        },
        after, static_cast<std::int64_t>(batch));
    if (!walked) return std::unexpected(walked.error());
    walked_rows += static_cast<std::int64_t>(seen);
    if (!changes.empty()) {
      // In rowid order a batch's readings belong to every person in turn, and each update lands in
      // another page of the index by person and time: a batch touched as many of its pages as it
      // had readings, more than the page cache holds on a large store. By person and time, each
      // person's readings of the batch are neighbours there; the table's pages and the time
      // index's of the batch are few enough to stay in the cache in any order.
      if (!t.leading.empty())
        std::sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) {
          if (const int c = a.leading.compare(b.leading); c != 0) return c < 0;
          return a.text < b.text;
        });
      auto tx = Transaction::immediate(conn);
      if (!tx) return std::unexpected(tx.error());
      for (const auto& c : changes) {
        auto st = conn.prepare_cached(updates[c.column]);
        if (!st) return std::unexpected(st.error());
        const ResetOnExit reset{**st};
        Result<void> r = (*st)->bind_all(c.rowid, c.text);
        if (r) r = (*st)->run();
        if (!r) return std::unexpected(r.error());
      }
      if (auto r = note_owed(conn, owed); !r) return std::unexpected(r.error());
      if (auto r = tx->commit(); !r) return std::unexpected(r.error());
      rewritten += rows_changed;
    }
    if (seen < batch) break;
    if (long_walk) {
      // Rows a writer added meanwhile are walked too: the place stops at the whole.
      const std::int64_t read = std::min(*indexed ? walked_rows : after, total);
      const std::int64_t tenths = read * 10 / total;
      if (tenths > logged_tenths) {
        logged_tenths = tenths;
        log::info(rewrite_target(), "rewriting stored times in the one form",
                  {{"table", std::string(t.table)},
                   {"percent", std::to_string(read * 100 / total)},
                   {"read", std::to_string(read)},
                   {"of", std::to_string(total)},
                   {"rewritten", std::to_string(rewritten)}});
      }
    }
  }
  if (rewritten > 0) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    log::info(rewrite_target(), "stored times rewritten in the one form",
              {{"table", std::string(t.table)}, {"rows", std::to_string(rewritten)}, {"ms", std::to_string(ms)}});
  }
  return rewritten;
}

}  // namespace

Result<OneFormRewrite> rewrite_times_in_one_form(Connection& conn, std::size_t batch, OneFormScope scope) {
  OneFormRewrite out;
  // A walk of the whole store: through the page cache, whoever calls it (db/memory_map.hpp).
  auto unmapped = WithoutMemoryMap::take(conn);
  if (!unmapped) return std::unexpected(unmapped.error());
  // Each batch's commit would otherwise write back the pages it shares with the next one (the
  // index by person and time is touched in the same places batch after batch): the log is let
  // grow to 64 MB on disk between write-backs while the rewrite runs.
  auto checkpoint = conn.query_value<std::int64_t>("PRAGMA wal_autocheckpoint");
  if (!checkpoint) return std::unexpected(checkpoint.error());
  if (auto r = conn.execute_batch("PRAGMA wal_autocheckpoint = 16384"); !r) return std::unexpected(r.error());
  struct Recheckpoint {
    Connection& conn;
    std::int64_t pages;
    ~Recheckpoint() { (void)conn.execute_batch("PRAGMA wal_autocheckpoint = " + std::to_string(pages)); }
  } recheckpoint{conn, checkpoint->value_or(1000)};
  for (const auto& t : time_tables()) {
    auto has = conn.query_value<std::int64_t>("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?1",
                                              t.table);
    if (!has) return std::unexpected(has.error());
    if (has->value_or(0) == 0) continue;
    auto n = rewrite_table(conn, t, std::max<std::size_t>(batch, 1), scope);
    if (!n) return std::unexpected(std::string(t.table) + ": " + n.error());
    out.rows += *n;
  }
  if (out.rows > 0) {
    auto exists = owed_table_exists(conn);
    if (!exists) return std::unexpected(exists.error());
    if (*exists) {
      auto n = conn.query_value<std::int64_t>("SELECT count(*) FROM " + owed_table());
      if (!n) return std::unexpected(n.error());
      out.owed_days = static_cast<std::size_t>(n->value_or(0));
    }
  }
  return out;
}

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
  // The rewrite into the one form alone notes its dates as it goes, batch by batch
  // (rewrite_times_in_one_form); after the +03:00 conversion it would no longer see what that
  // conversion rewrote, so with both pending they are noted here, before either runs.
  if (!to_local) return 0;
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
        if (local != stored) note_reading_days(stored, local, moved, one_form);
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
