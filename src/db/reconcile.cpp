#include "db/reconcile.hpp"

#include "db/backup.hpp"
#include "db/debug_form.hpp"
#include "db/memory_map.hpp"
#include "db/pool.hpp"
#include "log/log.hpp"

#include <algorithm>
#include <cctype>
#include <system_error>

namespace quorel::db {

namespace {

const std::string& upgrade_target() {
  static const std::string t = log::target("db::upgrade");
  return t;
}

char ascii_upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }
char ascii_lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// Equal when only the letter case outside single-quoted literals differs.
bool same_constraint(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  bool in_literal = false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (in_literal ? a[i] != b[i] : ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    if (a[i] == '\'') in_literal = !in_literal;
  }
  return true;
}

const ColumnSchema* find_column(const TableSchema& t, std::string_view name) {
  for (const auto& c : t.columns)
    if (c.name == name) return &c;
  return nullptr;
}

const TableSchema* find_table(const std::vector<TableSchema>& tables, std::string_view name) {
  for (const auto& t : tables)
    if (t.name == name) return &t;
  return nullptr;
}

// The schema fingerprint of what `sql` creates, on a private in-memory database.
Result<Fingerprint> target_fingerprint(std::string_view sql) {
  auto conn = run_script_in_memory(sql, "apply initial_sql to memory: ");
  if (!conn) return std::unexpected(conn.error());
  return schema_fingerprint(**conn);
}

// Makes an index statement harmless when the index exists. SQLite stores index statements with
// these words in upper case.
std::string if_not_exists(std::string sql) {
  auto replace_first = [&](std::string_view from, std::string_view to) {
    if (auto at = sql.find(from); at != std::string::npos) sql.replace(at, from.size(), to);
  };
  replace_first("CREATE INDEX", "CREATE INDEX IF NOT EXISTS");
  replace_first("CREATE UNIQUE INDEX", "CREATE UNIQUE INDEX IF NOT EXISTS");
  return sql;
}

bool is_seed(std::string_view stmt) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (words.size() < 3 && i < stmt.size()) {
    while (i < stmt.size() && std::isspace(static_cast<unsigned char>(stmt[i]))) ++i;
    std::string w;
    while (i < stmt.size() && !std::isspace(static_cast<unsigned char>(stmt[i]))) w += ascii_upper(stmt[i++]);
    if (!w.empty()) words.push_back(std::move(w));
  }
  return words.size() == 3 && words[0] == "INSERT" && words[1] == "OR" && words[2] == "IGNORE";
}

bool is_literal_default(std::string_view v) {
  auto upper = std::string(v);
  for (auto& c : upper) c = ascii_upper(c);
  if (upper == "NULL" || upper == "TRUE" || upper == "FALSE") return true;
  if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') {
    // One quoted text: any quote inside comes doubled.
    for (std::size_t i = 1; i + 1 < v.size(); ++i) {
      if (v[i] != '\'') continue;
      if (i + 2 >= v.size() || v[i + 1] != '\'') return false;
      ++i;
    }
    return true;
  }
  if (v.size() >= 3 && (v[0] == 'x' || v[0] == 'X') && v[1] == '\'' && v.back() == '\'') {
    return std::all_of(v.begin() + 2, v.end() - 1, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
  }
  std::size_t i = 0;
  if (i < v.size() && (v[i] == '+' || v[i] == '-')) ++i;
  if (i + 2 < v.size() && v[i] == '0' && (v[i + 1] == 'x' || v[i + 1] == 'X')) {
    return std::all_of(v.begin() + static_cast<std::ptrdiff_t>(i + 2), v.end(),
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
  }
  bool digits = false, dot = false, exp = false;
  for (; i < v.size(); ++i) {
    char c = v[i];
    if (std::isdigit(static_cast<unsigned char>(c))) {
      digits = true;
    } else if (c == '.' && !dot && !exp) {
      dot = true;
    } else if ((c == 'e' || c == 'E') && digits && !exp) {
      exp = true;
      digits = false;
      if (i + 1 < v.size() && (v[i + 1] == '+' || v[i + 1] == '-')) ++i;
    } else {
      return false;
    }
  }
  return digits;
}

// ALTER TABLE ADD COLUMN takes only a constant default: a call such as datetime('now') or a
// CURRENT_* value needs the table rebuilt instead.
bool alter_can_add(const ColumnSchema& c) { return !c.dflt_value || is_literal_default(*c.dflt_value); }

// Per-table work of the reconcile: create, rebuild or add columns.
Result<void> reconcile_table(Connection& conn, const TableSchema& target, const TableSchema* live,
                             ReconcileReport& report) {
  const auto table = quote_identifier(target.name);
  if (!live) {
    if (auto r = conn.execute_batch(target.sql); !r)
      return std::unexpected("CREATE TABLE " + target.name + ": " + r.error());
    for (const auto& idx : target.indexes)
      if (auto r = conn.execute_batch(idx); !r)
        return std::unexpected("CREATE INDEX for " + target.name + ": " + r.error());
    report.tables_created.push_back(target.name);
    return {};
  }

  std::vector<const ColumnSchema*> missing;
  for (const auto& c : target.columns)
    if (!find_column(*live, c.name)) missing.push_back(&c);
  const bool extra = std::any_of(live->columns.begin(), live->columns.end(),
                                 [&](const ColumnSchema& c) { return !find_column(target, c.name); });
  const bool check_change =
      !same_check_constraints(extract_check_constraints(target.sql), extract_check_constraints(live->sql));
  bool type_change = false;
  if (!target.columns.empty() && !live->columns.empty()) {
    for (const auto& c : target.columns)
      if (auto* l = find_column(*live, c.name); l && !equal_ignoring_ascii_case(l->type, c.type)) type_change = true;
  }

  const bool needs_rebuild_to_add = std::any_of(missing.begin(), missing.end(), [](const ColumnSchema* c) {
    return !(c->notnull && !c->dflt_value) && !alter_can_add(*c);
  });
  if (type_change || check_change || extra || needs_rebuild_to_add) return rebuild_table(conn, target, *live, report);

  for (const auto* c : missing) {
    if (c->notnull && !c->dflt_value) {
      report.skipped.emplace_back(target.name, SkipReason::not_null_without_default(c->name));
      continue;
    }
    if (auto r = conn.execute_batch("ALTER TABLE " + table + " ADD COLUMN " + column_definition_sql(*c)); !r)
      return std::unexpected("ALTER " + target.name + ": " + r.error());
    report.columns_added.emplace_back(target.name, c->name);
  }
  return {};
}

}  // namespace

Result<bool> schema_matches(Connection& conn, std::string_view target_sql) {
  auto want = target_fingerprint(target_sql);
  if (!want) return std::unexpected(want.error());
  auto have = schema_fingerprint(conn);
  if (!have) return std::unexpected(have.error());
  return *want == *have;
}

bool ReconcileReport::empty() const {
  return tables_created.empty() && columns_added.empty() && tables_recreated.empty() && quarantined.empty() &&
         skipped.empty();
}

std::string debug_text(const SkipReason& reason) {
  if (reason.kind == SkipReason::Kind::NotNullWithoutDefault)
    return "NotNullWithoutDefault(" + debug_quote(std::string_view(reason.column)) + ")";
  return "ForeignKeyCheckFailed";
}

std::string debug_text(const SkippedList& skipped) {
  return debug_list(skipped, [](const auto& p) { return "(" + debug_quote(std::string_view(p.first)) + ", " + debug_text(p.second) + ")"; });
}

std::string debug_text(const ReconcileReport& r) {
  auto pair_text = [](const auto& p) {
    std::string second;
    if constexpr (std::is_same_v<std::decay_t<decltype(p.second)>, std::string>)
      second = debug_quote(std::string_view(p.second));
    else
      second = std::to_string(p.second);
    return "(" + debug_quote(std::string_view(p.first)) + ", " + second + ")";
  };
  return "ReconcileReport { tables_created: " + debug_list(r.tables_created) +
         ", columns_added: " + debug_list(r.columns_added, pair_text) +
         ", tables_recreated: " + debug_list(r.tables_recreated) + ", quarantined: " + debug_list(r.quarantined, pair_text) +
         ", skipped: " + debug_text(r.skipped) +
         ", backup_path: " + (r.backup_path ? "Some(" + debug_quote(*r.backup_path) + ")" : std::string("None")) + " }";
}

std::vector<std::string> extract_check_constraints(std::string_view sql) {
  std::string upper(sql);
  for (auto& c : upper) c = ascii_upper(c);
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (true) {
    auto at = upper.find("CHECK", pos);
    if (at == std::string::npos) break;
    std::size_t i = at + 5;
    while (i < sql.size() && (sql[i] == ' ' || sql[i] == '\t' || sql[i] == '\n' || sql[i] == '\f' || sql[i] == '\r')) ++i;
    if (i >= sql.size() || sql[i] != '(') {
      pos = at + 5;
      continue;
    }
    const std::size_t open = i;
    int depth = 0;
    std::size_t close = std::string::npos;
    for (; i < sql.size(); ++i) {
      if (sql[i] == '(') ++depth;
      if (sql[i] == ')' && --depth == 0) {
        close = i;
        break;
      }
    }
    if (close == std::string::npos) break;  // unbalanced: the last entry is dropped
    out.emplace_back(sql.substr(open, close - open + 1));
    pos = close + 1;
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool same_check_constraints(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!same_constraint(a[i], b[i])) return false;
  return true;
}

std::vector<std::string> diff_table_columns(const std::vector<TableSchema>& target, const std::vector<TableSchema>& live) {
  std::vector<std::string> items;
  for (const auto& t : target) {
    const auto* l = find_table(live, t.name);
    if (!l) {
      items.push_back(t.name);
      continue;
    }
    for (const auto& c : t.columns) {
      const auto* lc = find_column(*l, c.name);
      if (!lc)
        items.push_back(t.name + "." + c.name);
      else if (!equal_ignoring_ascii_case(lc->type, c.type))
        items.push_back(t.name + "." + c.name + " type " + lc->type + " -> " + c.type);
    }
    if (!same_check_constraints(extract_check_constraints(t.sql), extract_check_constraints(l->sql)))
      items.push_back(t.name + " CHECK");
  }
  return items;
}

std::string column_definition_sql(const ColumnSchema& c) {
  std::string out = quote_identifier(c.name) + " " + c.type;
  if (c.notnull) out += " NOT NULL";
  // The schema reads an expression default without its parentheses; without them again the
  // statement would not parse.
  if (c.dflt_value) out += is_literal_default(*c.dflt_value) ? " DEFAULT " + *c.dflt_value : " DEFAULT (" + *c.dflt_value + ")";
  return out;
}

void run_baseline_seeds(Connection& conn, const std::vector<migrations::MigrationEntry>& entries) {
  for (const auto& e : entries) {
    for (const auto& stmt : migrations::split_sql_statements(e.sql)) {
      if (!is_seed(stmt)) continue;
      if (auto r = conn.execute_batch(stmt); !r)
        log::warn(upgrade_target(), "seed statement failed",
                  {{"error", r.error()}, {"version", std::to_string(e.version)}, {"stmt", stmt}});
    }
  }
}

Result<ReconcileReport> reconcile_schema(const std::shared_ptr<Pool>& pool, const std::filesystem::path& db_path,
                                         std::string_view target_sql,
                                         std::optional<std::filesystem::path> taken_backup) {
  auto conn = pool->acquire();
  if (!conn) return std::unexpected(conn.error());
  // The backup and the rebuilds read whole tables: through the page cache (db/memory_map.hpp).
  auto unmapped = WithoutMemoryMap::take(**conn);
  if (!unmapped) return std::unexpected(unmapped.error());
  auto any = (*conn)->query_value<std::string>("SELECT name FROM sqlite_master WHERE type='table' LIMIT 1");
  if (!any) return std::unexpected(any.error());
  if (!*any) return ReconcileReport{};

  auto want = target_fingerprint(target_sql);
  if (!want) return std::unexpected(want.error());
  auto have = schema_fingerprint(**conn);
  if (!have) return std::unexpected(have.error());
  if (*want == *have) return ReconcileReport{};

  ReconcileReport report;
  if (taken_backup) {
    report.backup_path = *taken_backup;
  } else {
    auto backup = backup_database(**conn, db_path);
    if (!backup) return std::unexpected(backup.error());
    report.backup_path = *backup;
  }

  auto target = load_baseline_schema(target_sql);
  if (!target) return std::unexpected(target.error());
  auto live = read_schema(**conn);
  if (!live) return std::unexpected(live.error());

  for (const auto& t : *target)
    if (auto r = reconcile_table(**conn, t, find_table(*live, t.name), report); !r) return std::unexpected(r.error());

  for (const auto& t : *target) {
    // A table whose rebuild was rolled back keeps its old columns, which the target's indexes
    // may not find; it keeps its own indexes, and the skip is reported instead of this failure.
    const bool rolled_back = std::any_of(report.skipped.begin(), report.skipped.end(), [&](const auto& s) {
      return s.first == t.name && s.second.kind == SkipReason::Kind::ForeignKeyCheckFailed;
    });
    if (rolled_back) continue;
    for (const auto& idx : t.indexes)
      if (auto r = (*conn)->execute_batch(if_not_exists(idx)); !r)
        return std::unexpected("reaffirm index for " + t.name + ": " + r.error());
  }

  if (report.empty()) {
    std::error_code ec;
    if (!taken_backup) std::filesystem::remove(*report.backup_path, ec);
    report.backup_path.reset();
  }
  return report;
}

}  // namespace quorel::db
