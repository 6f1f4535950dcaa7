// The table rebuild of the reconcile: SQLite's create-copy-drop-rename procedure in one
// transaction, with the rows that break the target's CHECKs moved into quarantine tables.
#include "db/reconcile.hpp"
#include "util/calendar.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <map>

namespace quorel::db {

namespace {

bool is_ident_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool is_ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::string upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// "_quarantine_{table}_{%Y%m%dT%H%M%S_mmm}", UTC.
std::string quarantine_stamp() {
  const auto now = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
  return util::file_stamp(now, '_');
}

// The stored statement with its table name replaced by the new table's. SQLite stores a table
// that was renamed with its name in double quotes, so the bare and every quoted spelling count.
std::optional<std::string> new_table_sql(std::string_view sql, std::string_view table, std::string_view new_name) {
  const std::string quoted = quote_identifier(table);
  const std::array<std::string, 4> spellings = {std::string(table), quoted, "[" + std::string(table) + "]",
                                                "`" + std::string(table) + "`"};
  constexpr std::string_view kCreate = "CREATE TABLE ";
  std::size_t best = std::string_view::npos, best_len = 0;
  for (const auto& s : spellings) {
    const std::string needle = std::string(kCreate) + s;
    for (auto at = sql.find(needle); at != std::string_view::npos; at = sql.find(needle, at + 1)) {
      const auto end = at + needle.size();
      // A bare name must end there: "screens" is no match inside "screens_old".
      if (&s == &spellings[0] && end < sql.size() && (is_ident_char(sql[end]) || static_cast<unsigned char>(sql[end]) >= 0x80))
        continue;
      if (at < best) best = at, best_len = needle.size();
      break;
    }
  }
  if (best == std::string_view::npos) return std::nullopt;
  std::string out(sql);
  out.replace(best, best_len, std::string(kCreate) + quote_identifier(new_name));
  return out;
}

struct ForeignKey {
  std::string child;                // the referencing table
  std::vector<std::string> from;    // its columns
  std::vector<std::string> to;      // the parent's columns
  std::string on_delete;            // upper case
};

Result<std::vector<std::string>> primary_key_columns(Connection& conn, const std::string& table) {
  std::vector<std::pair<std::int64_t, std::string>> cols;
  auto r = conn.for_each("SELECT pk, name FROM pragma_table_info(?1) WHERE pk > 0",
                         [&](const Statement& s) { cols.emplace_back(s.get<std::int64_t>(0), s.get<std::string>(1)); },
                         table);
  if (!r) return std::unexpected(r.error());
  std::sort(cols.begin(), cols.end());
  std::vector<std::string> out;
  for (auto& c : cols) out.push_back(std::move(c.second));
  return out;
}

// Every foreign key of the database's user tables that points at `parent`.
Result<std::vector<ForeignKey>> keys_referencing(Connection& conn, const std::string& parent) {
  std::vector<std::string> tables;
  auto listed = conn.for_each(
      "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'"
      " AND name NOT LIKE '\\_quarantine\\_%' ESCAPE '\\'",
      [&](const Statement& s) { tables.push_back(s.get<std::string>(0)); });
  if (!listed) return std::unexpected(listed.error());
  std::vector<ForeignKey> out;
  for (const auto& child : tables) {
    std::map<std::int64_t, ForeignKey> by_id;
    auto r = conn.for_each(
        "SELECT id, \"table\", \"from\", \"to\", on_delete FROM pragma_foreign_key_list(?1) ORDER BY id, seq",
        [&](const Statement& s) {
          if (upper(s.get<std::string>(1)) != upper(parent)) return;
          auto& fk = by_id[s.get<std::int64_t>(0)];
          fk.child = child;
          fk.from.push_back(s.get<std::string>(2));
          fk.to.push_back(s.get<std::string>(3));  // empty: the parent's primary key
          fk.on_delete = upper(s.get<std::string>(4));
        },
        child);
    if (!r) return std::unexpected(r.error());
    for (auto& [id, fk] : by_id) {
      if (std::any_of(fk.to.begin(), fk.to.end(), [](const std::string& c) { return c.empty(); })) {
        auto pk = primary_key_columns(conn, parent);
        if (!pk) return std::unexpected(pk.error());
        if (pk->size() != fk.from.size()) continue;  // SQLite rejects such a key itself
        fk.to = std::move(*pk);
      }
      out.push_back(std::move(fk));
    }
  }
  return out;
}

Result<bool> table_exists(Connection& conn, std::string_view name) {
  auto n = conn.query_value<std::int64_t>("SELECT count(*) FROM sqlite_master WHERE type='table' AND name = ?1", name);
  if (!n) return std::unexpected(n.error());
  return n->value_or(0) > 0;
}

// The rows moved aside during one rebuild, by table, in the order the tables were first touched.
class Quarantine {
 public:
  explicit Quarantine(std::string stamp) : stamp_(std::move(stamp)) {}

  // Moves the rows of `table` that satisfy `where` into the table's quarantine table; answers
  // how many moved.
  Result<std::int64_t> move(Connection& conn, const std::string& table, const std::string& where) {
    const auto source = quote_identifier(table);
    auto n = conn.query_value<std::int64_t>("SELECT count(*) FROM " + source + " WHERE " + where);
    if (!n) return std::unexpected("count violations " + table + ": " + n.error());
    const auto count = n->value_or(0);
    if (count == 0) return 0;
    auto it = names_.find(table);
    const bool fresh = it == names_.end();
    if (fresh) {
      // Two rebuilds within one millisecond may move rows of the same table.
      std::string name = "_quarantine_" + table + "_" + stamp_;
      for (int n = 2;; ++n) {
        auto taken = table_exists(conn, name);
        if (!taken) return std::unexpected("quarantine create " + table + ": " + taken.error());
        if (!*taken) break;
        name = "_quarantine_" + table + "_" + stamp_ + "_" + std::to_string(n);
      }
      it = names_.emplace(table, std::move(name)).first;
    }
    const auto dest = quote_identifier(it->second);
    const auto copy = fresh ? "CREATE TABLE " + dest + " AS SELECT * FROM " + source + " WHERE " + where
                            : "INSERT INTO " + dest + " SELECT * FROM " + source + " WHERE " + where;
    if (auto r = conn.execute_batch(copy); !r) return std::unexpected("quarantine create " + table + ": " + r.error());
    if (auto r = conn.execute_batch("DELETE FROM " + source + " WHERE " + where); !r)
      return std::unexpected("quarantine delete " + table + ": " + r.error());
    auto c = std::find_if(counts_.begin(), counts_.end(), [&](const auto& p) { return p.first == table; });
    if (c == counts_.end())
      counts_.emplace_back(table, count);
    else
      c->second += count;
    return count;
  }

  // "the row's key is among the quarantined rows of `parent`", for rows of fk.child.
  std::string references_moved(const ForeignKey& fk, const std::string& parent) const {
    std::string cond;
    for (std::size_t i = 0; i < fk.from.size(); ++i) {
      if (i) cond += " AND ";
      cond += "q." + quote_identifier(fk.to[i]) + " = " + quote_identifier(fk.child) + "." + quote_identifier(fk.from[i]);
    }
    return "EXISTS (SELECT 1 FROM " + quote_identifier(names_.at(parent)) + " AS q WHERE " + cond + ")";
  }

  const std::vector<std::pair<std::string, std::int64_t>>& counts() const { return counts_; }

 private:
  std::string stamp_;
  std::map<std::string, std::string> names_;
  std::vector<std::pair<std::string, std::int64_t>> counts_;
};

// Moves the rows that break `filter` aside, and deals with the rows of other tables that point
// at them as their foreign keys' delete actions say, without losing any: rows a cascading key
// would delete are moved aside as well, keys that set NULL are cleared, and a restricting key
// that still needs a row fails the rebuild (the transaction then undoes everything). Foreign
// keys are off here, so SQLite would not do any of this itself.
Result<void> quarantine_rows(Connection& conn, const std::string& table, const std::string& filter, Quarantine& q) {
  // The filter is a conjunction: NOT binds tighter than AND, so it needs its own parentheses.
  auto moved = q.move(conn, table, "NOT (" + filter + ")");
  if (!moved) return std::unexpected(moved.error());
  std::vector<std::string> pending;
  if (*moved > 0) pending.push_back(table);
  while (!pending.empty()) {
    const auto parent = pending.back();
    pending.pop_back();
    auto keys = keys_referencing(conn, parent);
    if (!keys) return std::unexpected("quarantine delete " + parent + ": " + keys.error());
    for (const auto& fk : *keys) {
      const auto where = q.references_moved(fk, parent);
      if (fk.on_delete == "CASCADE") {
        auto n = q.move(conn, fk.child, where);
        if (!n) return std::unexpected(n.error());
        if (*n > 0) pending.push_back(fk.child);
      } else if (fk.on_delete == "SET NULL") {
        std::string set;
        for (const auto& c : fk.from) set += (set.empty() ? "" : ", ") + quote_identifier(c) + " = NULL";
        if (auto r = conn.execute_batch("UPDATE " + quote_identifier(fk.child) + " SET " + set + " WHERE " + where); !r)
          return std::unexpected("quarantine delete " + parent + ": " + r.error());
      } else {
        auto n = conn.query_value<std::int64_t>("SELECT count(*) FROM " + quote_identifier(fk.child) + " WHERE " + where);
        if (!n) return std::unexpected("quarantine delete " + parent + ": " + n.error());
        if (n->value_or(0) > 0) return std::unexpected("quarantine delete " + parent + ": FOREIGN KEY constraint failed");
      }
    }
  }
  return {};
}

// The lowest value the AUTOINCREMENT counter may take after the rebuild: the old counter and the
// highest id the table held, quarantined rows included. Ids are never handed out twice, since
// some columns refer to ids without a foreign key.
Result<std::int64_t> counter_floor(Connection& conn, const TableSchema& live) {
  std::int64_t floor = 0;
  const bool has_id = std::any_of(live.columns.begin(), live.columns.end(), [](const auto& c) { return c.name == "id"; });
  if (has_id) {
    auto m = conn.query_value<std::int64_t>("SELECT COALESCE(MAX(id), 0) FROM " + quote_identifier(live.name));
    if (!m) return std::unexpected(m.error());
    floor = std::max(floor, m->value_or(0));
  }
  auto seq_table = table_exists(conn, "sqlite_sequence");
  if (!seq_table) return std::unexpected(seq_table.error());
  if (*seq_table) {
    auto s = conn.query_value<std::int64_t>("SELECT COALESCE(MAX(seq), 0) FROM sqlite_sequence WHERE name = ?1", live.name);
    if (!s) return std::unexpected(s.error());
    floor = std::max(floor, s->value_or(0));
  }
  return floor;
}

enum class Outcome { Committed, ForeignKeyCheckFailed };

Result<Outcome> rebuild_in_transaction(Connection& conn, const TableSchema& target, const TableSchema& live,
                                       const std::optional<std::string>& filter, Quarantine& q) {
  const auto& name = target.name;
  const auto table = quote_identifier(name);
  const auto new_name = "_new_" + name;
  const auto new_table = quote_identifier(new_name);

  auto tx = Transaction::deferred(conn);
  if (!tx) return std::unexpected(tx.error());

  std::int64_t floor = 0;
  if (target.autoincrement) {
    auto f = counter_floor(conn, live);
    if (!f) return std::unexpected("sqlite_sequence update " + name + ": " + f.error());
    floor = *f;
  }

  if (filter)
    if (auto r = quarantine_rows(conn, name, *filter, q); !r) return std::unexpected(r.error());

  auto create = new_table_sql(target.sql, name, new_name);
  if (!create) return std::unexpected("create " + new_name + ": the statement does not create " + name);
  if (auto r = conn.execute_batch(*create); !r) return std::unexpected("create " + new_name + ": " + r.error());

  std::string columns;
  for (const auto& c : target.columns) {
    if (std::none_of(live.columns.begin(), live.columns.end(), [&](const auto& l) { return l.name == c.name; })) continue;
    if (!columns.empty()) columns += ", ";
    columns += quote_identifier(c.name);
  }
  if (auto r = conn.execute_batch("INSERT INTO " + new_table + " (" + columns + ") SELECT " + columns + " FROM " + table); !r)
    return std::unexpected("copy data into " + new_name + ": " + r.error());
  if (auto r = conn.execute_batch("DROP TABLE " + table); !r) return std::unexpected("drop old " + name + ": " + r.error());
  if (auto r = conn.execute_batch("ALTER TABLE " + new_table + " RENAME TO " + table); !r)
    return std::unexpected("rename " + new_name + ": " + r.error());

  if (target.autoincrement) {
    // No aggregate here: an aggregate answers one row even when WHERE rejects every input row,
    // which would add a second counter row for the table.
    auto ins = conn.execute(
        "INSERT INTO sqlite_sequence(name, seq)\n             SELECT ?1, 0\n             WHERE NOT EXISTS (SELECT 1 FROM "
        "sqlite_sequence WHERE name=?1)",
        name);
    if (!ins) return std::unexpected("sqlite_sequence insert " + name + ": " + ins.error());
    auto upd = conn.execute("UPDATE sqlite_sequence SET seq = max(?2, (SELECT COALESCE(MAX(id), 0) FROM " + table +
                                "))\n             WHERE name = ?1",
                            name, floor);
    if (!upd) return std::unexpected("sqlite_sequence update " + name + ": " + upd.error());
  }

  auto violations = conn.query_value<std::int64_t>("SELECT count(*) FROM pragma_foreign_key_check(?1)", name);
  if (!violations) return std::unexpected("foreign_key_check " + name + ": " + violations.error());
  if (violations->value_or(0) > 0) {
    if (auto r = tx->rollback(); !r) return std::unexpected(r.error());
    return Outcome::ForeignKeyCheckFailed;
  }
  if (auto r = tx->commit(); !r) return std::unexpected(r.error());
  return Outcome::Committed;
}

}  // namespace

bool check_uses_known_columns(std::string_view text, const std::vector<ColumnSchema>& columns) {
  static constexpr std::array<std::string_view, 19> kWords = {
      "IN",    "IS",    "OR",     "AND",    "NOT",    "GLOB",   "LIKE",   "NULL",    "TRUE",   "CHECK",
      "FALSE", "MATCH", "RTRIM",  "BINARY", "ESCAPE", "NOCASE", "REGEXP", "BETWEEN", "COLLATE"};
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\'') {
      ++i;
      while (i < text.size()) {
        if (text[i] == '\'') {
          if (i + 1 < text.size() && text[i + 1] == '\'') {
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        ++i;
      }
      continue;
    }
    if (!is_ident_start(c)) {
      ++i;
      continue;
    }
    const auto start = i;
    while (i < text.size() && is_ident_char(text[i])) ++i;
    const auto word = text.substr(start, i - start);
    const auto up = upper(word);
    if (std::find(kWords.begin(), kWords.end(), up) != kWords.end()) continue;
    auto j = i;
    while (j < text.size() && is_blank(text[j])) ++j;
    if (j < text.size() && text[j] == '(') continue;
    const bool known = std::any_of(columns.begin(), columns.end(), [&](const ColumnSchema& col) { return upper(col.name) == up; });
    if (!known) return false;
  }
  return true;
}

Result<void> rebuild_table(Connection& conn, const TableSchema& target, const TableSchema& live, ReconcileReport& report) {
  std::vector<std::string> applicable;
  for (auto& check : extract_check_constraints(target.sql))
    if (check_uses_known_columns(check, live.columns)) applicable.push_back(check.substr(1, check.size() - 2));
  std::optional<std::string> filter;
  if (!applicable.empty()) {
    std::string f = "(";
    for (std::size_t i = 0; i < applicable.size(); ++i) f += (i ? ") AND (" : "") + applicable[i];
    filter = f + ")";
  }

  // SQLite ignores this switch inside a transaction, so it goes around it.
  if (auto r = conn.execute_batch("PRAGMA foreign_keys = OFF"); !r) return std::unexpected(r.error());
  Quarantine q(quarantine_stamp());
  auto outcome = rebuild_in_transaction(conn, target, live, filter, q);
  // The transaction has ended here either way; the connection goes back with keys enforced.
  auto on = conn.execute_batch("PRAGMA foreign_keys = ON");
  if (!outcome) return std::unexpected(outcome.error());
  if (!on) return std::unexpected(on.error());

  if (*outcome == Outcome::ForeignKeyCheckFailed) {
    report.skipped.emplace_back(target.name, SkipReason::foreign_key_check_failed());
    return {};
  }
  for (const auto& moved : q.counts()) report.quarantined.push_back(moved);
  report.tables_recreated.push_back(target.name);
  return {};
}

}  // namespace quorel::db
