#include "db/migrations/catalog.hpp"

#include <gtest/gtest.h>

using namespace quorel::db::migrations;

namespace {
std::vector<std::pair<SqlTokenKind, std::string>> tokens(std::string_view sql) {
  std::vector<std::pair<SqlTokenKind, std::string>> out;
  SqlCursor cur{sql};
  while (auto t = next_sql_token(cur)) out.emplace_back(t->kind, std::string(t->text));
  return out;
}
using K = SqlTokenKind;
const std::string kEmptySha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
}  // namespace

TEST(SqlTokenizer, TokensCoverTheScriptExactly) {
  using V = std::vector<std::pair<SqlTokenKind, std::string>>;
  EXPECT_EQ(tokens("SELECT 'it''s; x' -- c;\n;"),
            (V{{K::Text, "SELECT "}, {K::Literal, "'it''s; x'"}, {K::Text, " "}, {K::Comment, "-- c;\n"}, {K::Semicolon, ";"}}));
  EXPECT_EQ(tokens("a - b / c"), (V{{K::Text, "a - b / c"}}));  // a lone - or / is text
  EXPECT_EQ(tokens("a /*/ x */b"), (V{{K::Text, "a "}, {K::Comment, "/*/ x */"}, {K::Text, "b"}}));
  EXPECT_EQ(tokens("a 'open; b"), (V{{K::Text, "a "}, {K::Literal, "'open; b"}}));
  EXPECT_EQ(tokens("a /* open; b"), (V{{K::Text, "a "}, {K::Comment, "/* open; b"}}));
  EXPECT_EQ(tokens("a -- end"), (V{{K::Text, "a "}, {K::Comment, "-- end"}}));
  EXPECT_EQ(tokens("\"x;y\""), (V{{K::Text, "\"x"}, {K::Semicolon, ";"}, {K::Text, "y\""}}));
  EXPECT_TRUE(tokens("").empty());
}

TEST(SqlSplit, StatementsWithoutCommentsOrEmptyOnes) {
  using V = std::vector<std::string>;
  EXPECT_EQ(split_sql_statements("A ; ; B"), (V{"A", "B"}));
  EXPECT_EQ(split_sql_statements("SELECT 1; -- trailing\n"), (V{"SELECT 1"}));
  EXPECT_EQ(split_sql_statements("INSERT INTO k VALUES ('a;b'); SELECT/*c*/2"),
            (V{"INSERT INTO k VALUES ('a;b')", "SELECT 2"}));
  EXPECT_EQ(split_sql_statements("SELECT 1; SELECT 'open; SELECT 3"), (V{"SELECT 1", "SELECT 'open; SELECT 3"}));
  EXPECT_EQ(split_sql_statements("\u00a0SELECT 1\u3000;"), (V{"SELECT 1"}));  // Unicode white space trimmed
  EXPECT_TRUE(split_sql_statements("-- only\n/* comments */ \n").empty());
}

TEST(SqlCanonical, Examples) {
  struct Case {
    std::string_view sql, canonical;
  } cases[] = {
      {"CREATE TABLE t (\n  a INTEGER -- the column\n);", "CREATE TABLE t(a INTEGER);"},
      {"CREATE TABLE t(a INTEGER);", "CREATE TABLE t(a INTEGER);"},
      {"INSERT INTO k (id, name) VALUES (1, 'A  B');", "INSERT INTO k(id,name)VALUES(1,'A  B');"},
      {"a/* c */b", "a b"},
      {"a -- c\nb", "a b"},
      {"x = 1", "x=1"},
      {"a /*/ x */b", "a b"},
      {"  SELECT\t\t1  ", "SELECT 1"},
      {"é\u00a0ü", "é ü"},      // Unicode letters are word characters, U+00A0 white space
      {"'a' 'b'", "'a''b'"},   // a literal switches the blank off
      {"-- only\n/* comments */", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_sql_for_checksum(c.sql), c.canonical) << c.sql;
}

TEST(SqlChecksum, IgnoresLayoutButNotCaseOrLiterals) {
  EXPECT_EQ(migration_checksum("CREATE TABLE t (\n  a INTEGER -- x\n);"), migration_checksum("CREATE TABLE t(a INTEGER);"));
  EXPECT_NE(migration_checksum("create table t(a integer);"), migration_checksum("CREATE TABLE t(a INTEGER);"));
  EXPECT_NE(migration_checksum("CREATE TABLE t(a TEXT DEFAULT 'x');"),
            migration_checksum("CREATE TABLE t(a TEXT DEFAULT 'y');"));
  EXPECT_EQ(migration_checksum(" -- nothing\n"), kEmptySha256);
  for (const auto& e : all()) {
    auto c = migration_checksum(e.sql);
    EXPECT_EQ(c.size(), 64u);
    EXPECT_EQ(c.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
}

TEST(Catalog, VersionsWithTheirDescriptions) {
  const auto& c = all();
  ASSERT_EQ(c.size(), 11u);
  const char* want[] = {"initial schema (baseline, frozen 2026-09-01)",
                        "contact phone field enabled by default",
                        "services (student service preference + plan service)",
                        "service notes on individuals and plan students",
                        "return (drop-off) service on individuals and plan students",
                        "screens.kind CHECK accepts service_tracking (table rebuild)",
                        "app_settings.zuv_auto_repoint (LAN re-pointing needs confirmation by default)",
                        "activity and computed lesson times written at +03:00",
                        "activity and lesson times in the one stored form",
                        "indexes of the activity and lesson times in another form",
                        "indexes of the activity and lesson times not in the one form"};
  for (std::size_t i = 0; i < c.size(); ++i) {
    EXPECT_EQ(c[i].version, static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(c[i].description, want[i]);
  }
  // The baseline's seeds are its INSERT OR IGNORE statements, each harmless when re-run.
  int seeds = 0;
  for (const auto& s : split_sql_statements(c[0].sql)) seeds += s.starts_with("INSERT OR IGNORE");
  EXPECT_EQ(seeds, 3);
  EXPECT_EQ(&all(), &all());
}
