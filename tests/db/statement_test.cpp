// The statement helpers against writes that fail only at their commit, and the reading of stored
// text that is not UTF-8.
#include "db/connection.hpp"
#include "db/log_capture.hpp"
#include "db/queries/row.hpp"
#include "support/db.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>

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
      // Past a run of eight ASCII bytes (read eight at a time) the bytes are still checked.
      {"3230323541424344FE45", "2025ABCD" + fffd + "E"},
      {"3230323541424344454647C3", "2025ABCDEFG" + fffd},
      {"3230323541424344C59F", "2025ABCD\xC5\x9F"},
  };
  // Both ways of reading a text column: a string answered, and one read into a kept buffer.
  auto read_both = [&](const std::string& sql, const char* column) {
    std::pair<db::Result<std::string>, db::Result<std::string>> out;
    out.first = db::query_one_value<std::string>(*conn, sql);
    auto st = value_or_fail(conn->prepare(sql));
    EXPECT_TRUE(value_or_fail(st.step()));
    std::string into = "kept";
    std::optional<std::string> optional_into;
    const db::RowReader r(st);
    auto read = r.read_text_into(0, column, into);
    auto read_optional = r.read_text_into(0, column, optional_into);
    EXPECT_EQ(read.has_value(), read_optional.has_value());
    if (read) {
      EXPECT_EQ(optional_into, into);
      out.second = into;
    } else {
      EXPECT_EQ(into, "kept");  // left as it was
      EXPECT_EQ(read_optional.error(), read.error());
      out.second = std::unexpected(read.error());
    }
    return out;
  };
  LogCapture logs("warn");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    const bool valid = std::string_view(c.hex).find("C59F") != std::string_view::npos;
    for (const char* column : {"full_name", "student_display", "lesson_kind_name", "return_note"}) {
      const std::string sql = std::string("SELECT CAST(x'") + c.hex + "' AS TEXT) AS " + column;
      auto [v, into] = read_both(sql, column);
      ASSERT_TRUE(v) << v.error();
      EXPECT_EQ(*v, c.shown) << column;
      ASSERT_TRUE(into) << into.error();
      EXPECT_EQ(*into, c.shown) << column;
    }
    for (const char* column : {"uuid", "config_json", "username", "start_at"}) {
      const std::string sql = std::string("SELECT CAST(x'") + c.hex + "' AS TEXT) AS " + column;
      auto [v, into] = read_both(sql, column);
      if (valid) {
        ASSERT_TRUE(v && into) << column;
        EXPECT_EQ(*into, c.shown);
        continue;
      }
      ASSERT_FALSE(v) << column;
      EXPECT_EQ(v.error(), std::string("column ") + column + ": text is not valid UTF-8");
      ASSERT_FALSE(into) << column;
      EXPECT_EQ(into.error(), v.error());
    }
  }
  // Logged once for each stored text and column, however often it is read.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(db::query_one_value<std::string>(*conn, "SELECT CAST(x'5AFE5A' AS TEXT) AS full_name"));
  }
  EXPECT_EQ(logs.count("column=full_name bytes=3 valid_up_to=1 shown=Z\xEF\xBF\xBDZ"), 1u);
  EXPECT_EQ(logs.count("not valid UTF-8"), 8u * 4u + 1u);
}

// A text read into a kept buffer answers what the answered string does for a NULL and for a value
// of another storage class, and leaves the buffer as it was; a NULL empties an optional one.
TEST(StoredText, ReadIntoAnswersNullAndOtherStorageClassesAsTheStringRead) {
  TempDir dir;
  auto pool = open_test_pool(dir.path() / "t.db");
  auto conn = value_or_fail(pool->acquire());
  auto st = value_or_fail(conn->prepare("SELECT NULL AS note, 7 AS code, x'41' AS uuid, 'x' AS name"));
  ASSERT_TRUE(value_or_fail(st.step()));
  const db::RowReader r(st);
  struct Case {
    int index;
    const char* column;
  };
  for (const Case c : {Case{0, "note"}, Case{1, "code"}, Case{2, "uuid"}}) {
    SCOPED_TRACE(c.column);
    std::string into = "kept";
    auto read = r.read_text_into(c.index, c.column, into);
    auto expected = r.get<std::string>(c.index, c.column);
    ASSERT_FALSE(read);
    ASSERT_FALSE(expected);
    EXPECT_EQ(read.error(), expected.error());
    EXPECT_EQ(into, "kept");
    std::optional<std::string> optional_into = "kept";
    auto optional_read = r.read_text_into(c.index, c.column, optional_into);
    auto optional_expected = r.get<std::optional<std::string>>(c.index, c.column);
    ASSERT_EQ(optional_read.has_value(), optional_expected.has_value());
    if (optional_read) {
      EXPECT_EQ(optional_into, *optional_expected);  // the NULL
      EXPECT_FALSE(optional_into);
    } else {
      EXPECT_EQ(optional_read.error(), optional_expected.error());
      EXPECT_EQ(optional_into, "kept");
    }
  }
  std::string into = "a longer text than the one read";
  ASSERT_TRUE(r.read_text_into(3, "name", into));
  EXPECT_EQ(into, "x");
  EXPECT_FALSE(r.read_text_into(9, "missing", into));
}

// Dates and instants are bound as the texts the tables hold and read back from them: the bytes
// stored are those the texts' one writer gives, in the value's own offset.
TEST(CalendarValues, BoundAsTheirStoredTextsAndReadBack) {
  using namespace std::chrono;
  TempDir dir;
  auto pool = open_test_pool(dir.path() / "t.db");
  auto conn = value_or_fail(pool->acquire());
  db::Connection& c = *conn;
  ASSERT_TRUE(c.execute_batch("CREATE TABLE cal (id INTEGER PRIMARY KEY, d TEXT, t TEXT)"));
  const year_month_day day = 2025y / March / 4;
  const auto at = sys_days{day} + 5h + 15min + 250ms;  // 08:15:00.250 at +03:00
  const util::OffsetInstant local = util::at_local(at);
  const util::OffsetInstant west{at, -minutes(330)};
  ASSERT_TRUE(c.execute("INSERT INTO cal (id, d, t) VALUES (1, ?1, ?2)", day, local));
  ASSERT_TRUE(c.execute("INSERT INTO cal (id, d, t) VALUES (2, ?1, ?2)", 987y / January / 9, west));
  ASSERT_TRUE(c.execute("INSERT INTO cal (id, d, t) VALUES (3, NULL, NULL)"));
  ASSERT_TRUE(c.execute("INSERT INTO cal (id, d, t) VALUES (4, '2025-02-30', '2025-03-04T08:15:00')"));
  std::vector<std::string> texts;
  std::vector<std::pair<std::optional<year_month_day>, std::optional<util::OffsetInstant>>> values;
  ASSERT_TRUE(c.for_each("SELECT d, t FROM cal ORDER BY id", [&](const db::Statement& st) {
    texts.push_back(st.column_text(0) + "|" + st.column_text(1));
    values.emplace_back(st.get<std::optional<year_month_day>>(0), st.get<std::optional<util::OffsetInstant>>(1));
  }));
  EXPECT_EQ(texts, (std::vector<std::string>{"2025-03-04|2025-03-04T08:15:00.250+03:00",
                                             "0987-01-09|2025-03-03T23:45:00.250-05:30", "|",
                                             "2025-02-30|2025-03-04T08:15:00"}));
  ASSERT_EQ(values.size(), 4u);
  EXPECT_EQ(values[0].first, day);
  EXPECT_EQ(values[0].second, local);
  EXPECT_EQ(values[1].second, west) << "the offset is kept, not only the instant";
  EXPECT_FALSE(values[2].first);
  EXPECT_FALSE(values[2].second);
  EXPECT_FALSE(values[3].first) << "an impossible date reads as none";
  EXPECT_FALSE(values[3].second) << "a time without offset reads as none";
  // A date compares with the stored times of its day, as the day's queries select by it: every
  // text that begins with it (rows 1 and 4), not row 2's other day.
  auto n = c.query_value<std::int64_t>("SELECT count(*) FROM cal WHERE t >= ?1 AND t < (?1 || '~')", day);
  EXPECT_EQ(value_or_fail(std::move(n)).value_or(-1), 2);
  // A stored instant is bound as the text it was read from, byte for byte, however it was written.
  auto kept = util::StoredInstant::read("2025-03-04 08:15:00.5+03:00");
  ASSERT_TRUE(kept);
  ASSERT_TRUE(c.execute("INSERT INTO cal (id, d, t) VALUES (5, NULL, ?1)", *kept));
  auto back = value_or_fail(c.query_value<std::string>("SELECT t FROM cal WHERE id = 5"));
  EXPECT_EQ(back.value_or(""), "2025-03-04 08:15:00.5+03:00");
  std::vector<std::optional<util::StoredInstant>> stored;
  ASSERT_TRUE(c.for_each("SELECT t FROM cal WHERE id IN (1, 3, 4, 5) ORDER BY id", [&](const db::Statement& st) {
    stored.push_back(st.get<std::optional<util::StoredInstant>>(0));
  }));
  ASSERT_EQ(stored.size(), 4u);
  ASSERT_TRUE(stored[0] && stored[3]);
  EXPECT_EQ(stored[0]->value(), local);
  EXPECT_FALSE(stored[1]) << "NULL";
  EXPECT_FALSE(stored[2]) << "a time without offset";
  EXPECT_EQ(stored[3]->text(), "2025-03-04 08:15:00.5+03:00");
  EXPECT_EQ(stored[3]->instant(), at + 250ms);
}

}  // namespace
}  // namespace quorel::test
