// The statement helpers against writes that fail only at their commit, and the reading of stored
// text that is not UTF-8.
#include "db/connection.hpp"
#include "db/log_capture.hpp"
#include "db/queries/row.hpp"
#include "support/db.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace quorel::test {
namespace {

// Two connections to one file in rollback-journal mode: while the second holds a read, the
// first's autocommit write runs and returns its rows, but its commit cannot take the file and
// fails ("database is locked") - the same place a full disk fails a commit.
class CommitFailure : public ::testing::Test {
 protected:
  void SetUp() override {
    writer = open();
    reader = open();
    ASSERT_TRUE(writer.execute_batch("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT);"
                                     "INSERT INTO t (v) VALUES ('a'), ('b'), ('c');"));
  }
  db::Connection open() {
    db::OpenOptions o;
    o.path = dir.path() / "t.db";
    o.key = kTestDbKey;
    o.pragmas = {{"journal_mode", "DELETE"}};
    return value_or_fail(db::Connection::open(o));
  }
  // The reader's shared lock, held until the returned transaction ends.
  db::Transaction hold_read() {
    auto tx = value_or_fail(db::Transaction::deferred(reader));
    if (!reader.query_value<std::int64_t>("SELECT COUNT(*) FROM t")) throw std::runtime_error("read");
    return tx;
  }
  std::int64_t count(std::string_view where) {
    auto n = writer.query_value<std::int64_t>("SELECT COUNT(*) FROM t WHERE " + std::string(where));
    return value_or_fail(std::move(n)).value_or(-1);
  }

  TempDir dir;
  db::Connection writer;
  db::Connection reader;
};

// Each helper that answers the first row of a statement, as the creates call them.
using Helper = std::function<db::Result<std::optional<std::int64_t>>(db::Connection&, std::string_view)>;
const std::vector<std::pair<const char*, Helper>>& helpers() {
  static const std::vector<std::pair<const char*, Helper>> all = {
      {"query_value", [](db::Connection& c, std::string_view sql) { return c.query_value<std::int64_t>(sql); }},
      {"query_value_cached",
       [](db::Connection& c, std::string_view sql) { return c.query_value_cached<std::int64_t>(sql); }},
      {"query_optional",
       [](db::Connection& c, std::string_view sql) {
         return db::query_optional<std::int64_t>(c, sql, [](const db::RowReader& r) { return r.get_at<std::int64_t>(0); });
       }},
      {"query_one_value",
       [](db::Connection& c, std::string_view sql) -> db::Result<std::optional<std::int64_t>> {
         auto v = db::query_one_value<std::int64_t>(c, sql);
         if (!v) return std::unexpected(v.error());
         return *v;
       }},
  };
  return all;
}

TEST_F(CommitFailure, AnInsertReturningItsIdFailsWhenItsCommitFailsAndStoresNothing) {
  for (const auto& [name, helper] : helpers()) {
    SCOPED_TRACE(name);
    {
      auto lock = hold_read();
      auto id = helper(writer, "INSERT INTO t (v) VALUES ('lost') RETURNING id");
      ASSERT_FALSE(id) << "answered id " << id->value_or(-1);
      EXPECT_EQ(id.error(), "database is locked");
    }
    EXPECT_EQ(count("v = 'lost'"), 0);
    EXPECT_TRUE(writer.autocommit());
    // Once the file is free the same call stores its row and answers its id.
    auto id = helper(writer, "INSERT INTO t (v) VALUES ('kept') RETURNING id");
    ASSERT_TRUE(id) << id.error();
    ASSERT_TRUE(*id);
    EXPECT_EQ(count("v = 'kept' AND id = " + std::to_string(**id)), 1);
    ASSERT_TRUE(writer.execute("DELETE FROM t WHERE v = 'kept'"));
  }
}

TEST_F(CommitFailure, AWriteIsRunOnceToItsEndWhateverItsRowCount) {
  for (const auto& [name, helper] : helpers()) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(writer.execute("UPDATE t SET v = 'x'"));
    // Three rows changed though only the first is read; none changed twice.
    auto first = helper(writer, "UPDATE t SET v = v || 'y' RETURNING id");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(count("v = 'xy'"), 3);
    auto inserted = helper(writer, "INSERT INTO t (v) SELECT 'once' FROM t WHERE id = 1 RETURNING id");
    ASSERT_TRUE(inserted) << inserted.error();
    EXPECT_EQ(count("v = 'once'"), 1);
    ASSERT_TRUE(writer.execute("DELETE FROM t WHERE v = 'once'"));
  }
}

TEST_F(CommitFailure, AReadOnlyStatementIsNotSteppedToItsEnd) {
  // A read of the first row leaves nothing open: the reader's lock goes with the helper.
  for (const auto& [name, helper] : helpers()) {
    SCOPED_TRACE(name);
    auto v = helper(reader, "SELECT id FROM t ORDER BY id");
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(v->value_or(-1), 1);
    EXPECT_TRUE(writer.execute("UPDATE t SET v = v"));  // no lock left behind by the read
  }
}

// Stored text that is not UTF-8: shown with U+FFFD where it is a name, a title or a note; refused
// where it must come back as stored.
TEST(StoredText, DisplayColumnsReadInvalidBytesAsReplacementCharacters) {
  TempDir dir;
  auto pool = open_test_pool(dir.path() / "t.db");
  auto conn = value_or_fail(pool->acquire());
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    const char* hex;       // the stored bytes
    std::string shown;     // as a display column reads them
  };
  const Case cases[] = {
      {"426FFE7261", "Bo" + fffd + "ra"},          // a byte that starts nothing
      {"41C328", "A" + fffd + "("},                // a lead byte without its continuation
      {"41E282", "A" + fffd},                      // a sequence cut at the end
      {"4180BF42", "A" + fffd + "B"},              // continuation bytes without a lead
      {"C0AF", fffd},                              // an overlong form
      {"EDA080", fffd},                            // a surrogate
      {"C59F656E", "\xC5\x9F" "en"},               // valid text passes untouched
  };
  LogCapture logs("warn");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    for (const char* column : {"full_name", "student_display", "lesson_kind_name", "return_note"}) {
      const std::string sql = std::string("SELECT CAST(x'") + c.hex + "' AS TEXT) AS " + column;
      auto v = db::query_one_value<std::string>(*conn, sql);
      ASSERT_TRUE(v) << v.error();
      EXPECT_EQ(*v, c.shown) << column;
    }
    if (std::string_view(c.hex) == "C59F656E") continue;
    for (const char* column : {"uuid", "config_json", "username", "start_at"}) {
      const std::string sql = std::string("SELECT CAST(x'") + c.hex + "' AS TEXT) AS " + column;
      auto v = db::query_one_value<std::string>(*conn, sql);
      ASSERT_FALSE(v) << column;
      EXPECT_EQ(v.error(), std::string("column ") + column + ": text is not valid UTF-8");
    }
  }
  // Logged once for each stored text and column, however often it is read.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(db::query_one_value<std::string>(*conn, "SELECT CAST(x'5AFE5A' AS TEXT) AS full_name"));
  }
  EXPECT_EQ(logs.count("column=full_name bytes=3 valid_up_to=1 shown=Z\xEF\xBF\xBDZ"), 1u);
  EXPECT_EQ(logs.count("not valid UTF-8"), 6u * 4u + 1u);
}

}  // namespace
}  // namespace quorel::test
