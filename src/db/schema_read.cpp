#include "db/schema_read.hpp"

#include "db/pool.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace quorel::db {

namespace {

constexpr std::string_view kTablesSql =
    "SELECT name, sql FROM sqlite_master\n"
    "         WHERE type='table' AND name NOT LIKE 'sqlite_%' AND name NOT LIKE '_quarantine_%'\n"
    "           AND name <> 'schema_migrations'\n"
    "         ORDER BY name";

constexpr std::string_view kIndexesSql =
    "SELECT sql FROM sqlite_master\n"
    "             WHERE type='index' AND tbl_name = ?1 AND sql IS NOT NULL\n"
    "             ORDER BY name";

// The table name is bound, never spliced into the statement text.
constexpr std::string_view kTableInfoSql = "SELECT * FROM pragma_table_info(?1)";

bool contains_autoincrement(std::string_view sql) {
  std::string upper(sql);
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper.find("AUTOINCREMENT") != std::string::npos;
}

class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) { EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr); }
  void update(std::string_view s) { EVP_DigestUpdate(ctx_.get(), s.data(), s.size()); }
  void flag(bool b) {
    const unsigned char byte = b ? 1 : 0;
    EVP_DigestUpdate(ctx_.get(), &byte, 1);
  }
  Fingerprint finish() {
    Fingerprint out{};
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_.get(), out.data(), &len);
    return out;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx_;
};

}  // namespace

ColumnSchema read_table_info_row(const Statement& row) {
  ColumnSchema c;
  auto text = [&](std::string_view col) -> std::optional<std::string> {
    int i = row.column_index(col);
    if (i < 0 || row.is_null(i) || row.column_type(i) == ValueType::blob) return std::nullopt;
    return row.column_text(i);
  };
  auto flag = [&](std::string_view col) {
    int i = row.column_index(col);
    if (i < 0 || row.column_type(i) != ValueType::integer) return false;
    return row.column_int64(i) != 0;
  };
  c.name = text("name").value_or("");
  c.type = text("type").value_or("");
  c.notnull = flag("notnull");
  c.pk = flag("pk");
  c.dflt_value = text("dflt_value");
  return c;
}

Result<std::vector<TableSchema>> read_schema(Connection& conn) {
  std::vector<TableSchema> tables;
  auto listed = conn.for_each(kTablesSql, [&](const Statement& row) -> Result<void> {
    if (row.column_type(0) != ValueType::text || row.column_type(1) != ValueType::text)
      return std::unexpected(std::string("invalid type for sqlite_master row: expected TEXT"));
    TableSchema t;
    t.name = row.get<std::string>(0);
    t.sql = row.get<std::string>(1);
    tables.push_back(std::move(t));
    return {};
  });
  if (!listed) {
    if (listed.error().starts_with("invalid type")) return std::unexpected(listed.error());
    return std::unexpected("read tables: " + listed.error());
  }
  for (auto& t : tables) {
    t.autoincrement = contains_autoincrement(t.sql);
    auto cols = conn.for_each(kTableInfoSql, [&](const Statement& row) { t.columns.push_back(read_table_info_row(row)); },
                              t.name);
    if (!cols) return std::unexpected("table_info " + t.name + ": " + cols.error());
    auto idx = conn.for_each(
        kIndexesSql,
        [&](const Statement& row) -> Result<void> {
          if (row.column_type(0) != ValueType::text) return std::unexpected(std::string("index sql is not text"));
          t.indexes.push_back(row.get<std::string>(0));
          return {};
        },
        t.name);
    if (!idx) return std::unexpected("indexes " + t.name + ": " + idx.error());
  }
  return tables;
}

Result<PooledConnection> run_script_in_memory(std::string_view script, std::string_view error_prefix) {
  PoolLimits limits;
  limits.max_connections = 1;
  auto pool = Pool::open(in_memory_options(), limits);
  if (!pool) return std::unexpected(pool.error());
  auto conn = (*pool)->acquire();
  if (!conn) return std::unexpected(conn.error());
  if (auto r = (*conn)->execute_batch(script); !r) return std::unexpected(std::string(error_prefix) + r.error());
  return conn;
}

Result<std::vector<TableSchema>> load_baseline_schema(std::string_view script) {
  auto conn = run_script_in_memory(script, "apply initial_sql: ");
  if (!conn) return std::unexpected(conn.error());
  return read_schema(**conn);
}

Result<Fingerprint> schema_fingerprint(Connection& conn) {
  auto schema = read_schema(conn);
  if (!schema) return std::unexpected(schema.error());
  std::vector<const TableSchema*> tables;
  for (const auto& t : *schema) tables.push_back(&t);
  std::sort(tables.begin(), tables.end(), [](auto* a, auto* b) { return a->name < b->name; });

  Sha256 h;
  for (const auto* t : tables) {
    h.update("T:");
    h.update(t->name);
    h.update("\nCREATE:");
    h.update(t->sql);
    h.update("\nAUTOINC:");
    h.flag(t->autoincrement);
    std::vector<const ColumnSchema*> cols;
    for (const auto& c : t->columns) cols.push_back(&c);
    std::sort(cols.begin(), cols.end(), [](auto* a, auto* b) { return a->name < b->name; });
    for (const auto* c : cols) {
      h.update("\nC:");
      h.update(c->name);
      h.update("|");
      h.update(c->type);
      h.update("|nn=");
      h.flag(c->notnull);
      h.update("|pk=");
      h.flag(c->pk);
      h.update("|d=");
      if (c->dflt_value) h.update(*c->dflt_value);
    }
    auto indexes = t->indexes;
    std::sort(indexes.begin(), indexes.end());
    for (const auto& i : indexes) {
      h.update("\nI:");
      h.update(i);
    }
    h.update("\n---\n");
  }
  return h.finish();
}

}  // namespace quorel::db
