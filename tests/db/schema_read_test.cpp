#include "db/migrations/catalog.hpp"
#include "db/schema_read.hpp"
#include "support/db.hpp"

#include <gtest/gtest.h>

#include <openssl/sha.h>

using namespace quorel;

namespace {

db::Connection memory_db(std::string_view script) {
  auto c = test::value_or_fail(db::Connection::open(db::in_memory_options()));
  if (auto r = c.execute_batch(script); !r) throw std::runtime_error(r.error());
  return c;
}

db::Fingerprint sha(std::string_view bytes) {
  db::Fingerprint out{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out.data());
  return out;
}

std::vector<std::string> names(const std::vector<db::TableSchema>& s) {
  std::vector<std::string> out;
  for (const auto& t : s) out.push_back(t.name);
  return out;
}

}  // namespace

TEST(ReadSchema, SkipsInternalBookkeepingAndQuarantineTables) {
  auto c = memory_db(
      "CREATE TABLE t(id INTEGER PRIMARY KEY AUTOINCREMENT, x);"  // brings sqlite_sequence
      "CREATE TABLE schema_migrations(v);"
      "CREATE TABLE _quarantine_plans_20260101T000000_000(a);"
      "CREATE TABLE xquarantine_y(a);"
      "CREATE TABLE quarantine_x(a);"
      "CREATE TABLE \"we'ird\"\"name\"(a TEXT DEFAULT 'q');"
      "ANALYZE;");
  auto s = test::value_or_fail(db::read_schema(c));
  EXPECT_EQ(names(s), (std::vector<std::string>{"quarantine_x", "t", "we'ird\"name"}));
  ASSERT_EQ(s[2].columns.size(), 1u);  // the odd name went in bound, not spliced
  EXPECT_EQ(s[2].columns[0].dflt_value, std::optional<std::string>("'q'"));
}

TEST(ReadSchema, ColumnsIndexesAndAutoincrement) {
  auto c = memory_db(
      "CREATE TABLE t(b TEXT NOT NULL DEFAULT 'x', a INTEGER PRIMARY KEY, n, d TEXT DEFAULT (datetime('now')), u UNIQUE);"
      "CREATE INDEX t_z ON t(n); CREATE INDEX t_b ON t(b);"
      "CREATE TABLE k(id INTEGER PRIMARY KEY autoincrement);"
      "CREATE TABLE m(id INTEGER /* AUTOINCREMENT */);");
  auto s = test::value_or_fail(db::read_schema(c));
  ASSERT_EQ(names(s), (std::vector<std::string>{"k", "m", "t"}));
  EXPECT_TRUE(s[0].autoincrement);
  EXPECT_TRUE(s[1].autoincrement);  // a comment counts too
  const auto& t = s[2];
  EXPECT_FALSE(t.autoincrement);
  ASSERT_EQ(t.columns.size(), 5u);
  EXPECT_EQ(t.columns[0].name, "b");
  EXPECT_EQ(t.columns[0].type, "TEXT");
  EXPECT_TRUE(t.columns[0].notnull);
  EXPECT_EQ(t.columns[0].dflt_value, std::optional<std::string>("'x'"));
  EXPECT_TRUE(t.columns[1].pk);
  EXPECT_EQ(t.columns[2].type, "");
  EXPECT_EQ(t.columns[2].dflt_value, std::nullopt);
  EXPECT_EQ(t.columns[3].dflt_value, std::optional<std::string>("datetime('now')"));
  // Index texts by index name; the automatic index of UNIQUE has none.
  EXPECT_EQ(t.indexes, (std::vector<std::string>{"CREATE INDEX t_b ON t(b)", "CREATE INDEX t_z ON t(n)"}));
}

TEST(SchemaFingerprint, WorkedExampleAndEmptyDatabase) {
  auto empty = memory_db("");
  EXPECT_EQ(test::value_or_fail(db::schema_fingerprint(empty)), sha(""));

  auto c = memory_db("CREATE TABLE t(b TEXT NOT NULL DEFAULT 'x', a INTEGER PRIMARY KEY); CREATE INDEX t_b ON t(b);");
  std::string stream = "T:t\nCREATE:CREATE TABLE t(b TEXT NOT NULL DEFAULT 'x', a INTEGER PRIMARY KEY)\nAUTOINC:";
  stream += '\0';
  stream += "\nC:a|INTEGER|nn=";
  stream += '\0';
  stream += "|pk=\x01|d=\nC:b|TEXT|nn=\x01|pk=";
  stream += '\0';
  stream += "|d='x'\nI:CREATE INDEX t_b ON t(b)\n---\n";
  EXPECT_EQ(test::value_or_fail(db::schema_fingerprint(c)), sha(stream));
}

TEST(SchemaFingerprint, IndexOrderDoesNotCountButColumnOrderInTheStatementDoes) {
  auto a = memory_db("CREATE TABLE t(x, y); CREATE INDEX i2 ON t(x); CREATE INDEX i1 ON t(y);");
  auto b = memory_db("CREATE TABLE t(x, y); CREATE INDEX i1 ON t(y); CREATE INDEX i2 ON t(x);");
  auto c = memory_db("CREATE TABLE t(y, x); CREATE INDEX i2 ON t(x); CREATE INDEX i1 ON t(y);");
  auto fa = test::value_or_fail(db::schema_fingerprint(a));
  EXPECT_EQ(fa, test::value_or_fail(db::schema_fingerprint(b)));
  EXPECT_NE(fa, test::value_or_fail(db::schema_fingerprint(c)));
  // A skipped table does not count.
  ASSERT_TRUE(a.execute_batch("CREATE TABLE schema_migrations(v)"));
  EXPECT_EQ(fa, test::value_or_fail(db::schema_fingerprint(a)));
}

TEST(LoadBaselineSchema, ReadsTheScriptsSchemaOrReportsItsError) {
  auto s = test::value_or_fail(db::load_baseline_schema(db::migrations::all()[0].sql));
  EXPECT_EQ(s.size(), 23u);
  auto bad = db::load_baseline_schema("CREATE TABLE ok(a); CREATE TABLEX broken(b);");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "apply initial_sql: near \"TABLEX\": syntax error");
  // Each call starts from an empty private database.
  auto again = test::value_or_fail(db::load_baseline_schema("CREATE TABLE ok(a);"));
  EXPECT_EQ(names(again), (std::vector<std::string>{"ok"}));
}
