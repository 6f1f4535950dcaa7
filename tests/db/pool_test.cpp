#include "db/async.hpp"
#include "db/pool.hpp"
#include "support/db.hpp"
#include "support/test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

using namespace quorel;
using namespace std::chrono_literals;
using test::kTestDbKey;
using test::open_test_pool;

namespace {

std::string file_head(const std::filesystem::path& p, std::size_t n) {
  std::ifstream in(p, std::ios::binary);
  std::string s(n, '\0');
  in.read(s.data(), static_cast<std::streamsize>(n));
  s.resize(static_cast<std::size_t>(in.gcount()));
  return s;
}

std::string pragma_text(db::Connection& c, const std::string& name) {
  auto st = c.prepare_raw("PRAGMA " + name);
  EXPECT_TRUE(st) << st.error();
  auto row = st->step();
  EXPECT_TRUE(row && *row) << name;
  return st->column_text(0);
}

void expect_connection_settings(db::Connection& c) {
  EXPECT_EQ(pragma_text(c, "journal_mode"), "wal");
  EXPECT_EQ(pragma_text(c, "foreign_keys"), "1");
  EXPECT_EQ(pragma_text(c, "synchronous"), "1");
  EXPECT_EQ(pragma_text(c, "cache_size"), "-20000");
  EXPECT_EQ(pragma_text(c, "temp_store"), "2");
  EXPECT_EQ(pragma_text(c, "mmap_size"), "134217728");
  EXPECT_EQ(pragma_text(c, "journal_size_limit"), "67108864");
  EXPECT_EQ(pragma_text(c, "wal_autocheckpoint"), "200");
}

}  // namespace

TEST(ConnectOptions, KeyFirstThenTheNinePragmasInOrder) {
  auto o = db::sqlite_connect_options("/x/quorel.db", kTestDbKey);
  EXPECT_TRUE(o.create_if_missing);
  EXPECT_EQ(o.key, kTestDbKey);
  std::vector<std::pair<std::string, std::string>> want = {
      {"journal_mode", "WAL"},        {"foreign_keys", "ON"},          {"synchronous", "NORMAL"},
      {"cache_size", "-20000"},       {"temp_store", "MEMORY"},        {"mmap_size", "134217728"},
      {"busy_timeout", "5000"},       {"journal_size_limit", "67108864"}, {"wal_autocheckpoint", "200"}};
  EXPECT_EQ(o.pragmas, want);
  EXPECT_EQ(o.busy_timeout_ms, 5000);
}

TEST(Pool, FreshFileIsEncryptedAndAnotherKeyFailsAtOpen) {
  test::TempDir dir;
  auto path = dir / "quorel.db";
  {
    auto pool = open_test_pool(path);
    EXPECT_EQ(pool->size(), 1u);  // opened eagerly
    ASSERT_TRUE(pool->execute("CREATE TABLE t(a INTEGER)"));
    ASSERT_TRUE(pool->execute("INSERT INTO t VALUES (?1)", 7));
  }
  ASSERT_TRUE(std::filesystem::exists(path));
  EXPECT_NE(file_head(path, 15), "SQLite format 3");

  auto wrong = db::Pool::open(db::sqlite_connect_options(path, std::string(64, 'b')));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "file is not a database");

  auto again = open_test_pool(path);
  auto c = test::value_or_fail(again->acquire());
  EXPECT_EQ(test::value_or_fail(c->query_value<std::int64_t>("SELECT a FROM t")), std::optional<std::int64_t>(7));
}

TEST(Pool, TheKeyDerivedOnceOpensTheFileAsThePassphraseDoes) {
  test::TempDir dir;
  auto path = dir / "quorel.db";
  const std::string passphrase = "a passphrase, not a raw key";
  auto open_pool = [&](const std::string& key) { return db::Pool::open(db::sqlite_connect_options(path, key)); };
  EXPECT_EQ(db::derived_raw_key(path, passphrase), std::nullopt);  // no file, no salt yet
  auto first = test::value_or_fail(open_pool(passphrase));
  // The pool that made the file made it under a derived key, so its later connections do not
  // each derive it again.
  ASSERT_TRUE(first->options().key);
  EXPECT_TRUE(first->options().key->starts_with("x'"));
  ASSERT_TRUE(first->execute("CREATE TABLE t(a INTEGER)"));
  ASSERT_TRUE(first->execute("INSERT INTO t VALUES (7)"));

  // SQLCipher's own derivation and ours give one key: a lone connection opens with it.
  auto raw = db::derived_raw_key(path, passphrase);
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->size(), 2u + 64u + 32u + 1u);
  EXPECT_EQ(db::derived_raw_key(path, *raw), std::nullopt);  // already raw
  EXPECT_EQ(*first->options().key, *raw);
  {
    // More connections of the first pool than it opened at the start read the same rows.
    std::vector<db::PooledConnection> held;
    for (int i = 0; i < 3; ++i) held.push_back(test::value_or_fail(first->acquire()));
    EXPECT_EQ(test::value_or_fail(held.back()->query_value<std::int64_t>("SELECT a FROM t")),
              std::optional<std::int64_t>(7));
  }
  auto lone = test::value_or_fail(db::Connection::open(db::sqlite_connect_options(path, *raw)));
  EXPECT_EQ(test::value_or_fail(lone.query_value<std::int64_t>("SELECT a FROM t")), std::optional<std::int64_t>(7));
  // The pool made the file under a key of its own salt: SQLCipher, given the passphrase alone,
  // derives that key from the file and reads it.
  auto by_passphrase = test::value_or_fail(db::Connection::open(db::sqlite_connect_options(path, passphrase)));
  EXPECT_EQ(test::value_or_fail(by_passphrase.query_value<std::int64_t>("SELECT a FROM t")),
            std::optional<std::int64_t>(7));

  // A second pool while the first keeps the write-ahead log: its connections, all opened with
  // the derived key, read the same rows; another passphrase is still refused.
  auto second = test::value_or_fail(open_pool(passphrase));
  std::vector<db::PooledConnection> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(test::value_or_fail(second->acquire()));
    EXPECT_EQ(test::value_or_fail(held.back()->query_value<std::int64_t>("SELECT a FROM t")),
              std::optional<std::int64_t>(7));
  }
  EXPECT_EQ(second->size(), 3u);
  auto wrong = open_pool("another passphrase");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "file is not a database");

  // A file that is not encrypted has no salt to derive with.
  auto plain = dir / "plain.db";
  std::ofstream(plain, std::ios::binary) << std::string("SQLite format 3\0", 16) << std::string(4080, '\0');
  EXPECT_EQ(db::derived_raw_key(plain, passphrase), std::nullopt);
}

TEST(Pool, NotADatabaseFailsAtOpen) {
  test::TempDir dir;
  auto path = dir / "quorel.db";
  std::ofstream(path) << std::string(8192, 'x');
  auto pool = db::Pool::open(db::sqlite_connect_options(path, kTestDbKey));
  ASSERT_FALSE(pool);
  EXPECT_EQ(pool.error(), "file is not a database");
}

TEST(Pool, EveryNewConnectionCarriesTheSettingsAndIdleOnesAreClosed) {
  test::TempDir dir;
  db::PoolLimits limits;
  limits.idle_timeout = 150ms;
  auto pool = open_test_pool(dir / "quorel.db", limits);
  {
    auto c = test::value_or_fail(pool->acquire());
    expect_connection_settings(*c);
  }
  // The reaper closes the idle connection by itself.
  EXPECT_TRUE(test::eventually([&] { return pool->size() == 0; }, 5s));
  auto c = test::value_or_fail(pool->acquire());
  EXPECT_EQ(pool->size(), 1u);
  expect_connection_settings(*c);
}

TEST(Pool, ConnectionsPastTheirLifetimeAreReplaced) {
  test::TempDir dir;
  db::PoolLimits limits;
  limits.max_lifetime = 100ms;
  auto pool = open_test_pool(dir / "quorel.db", limits);
  std::this_thread::sleep_for(150ms);
  auto c = test::value_or_fail(pool->acquire());
  ASSERT_TRUE(c->execute("CREATE TEMP TABLE mark(a)"));
  std::this_thread::sleep_for(150ms);
  { auto moved = std::move(c); }  // released past its lifetime: closed, not kept
  EXPECT_EQ(pool->idle_count(), 0u);
  auto d = test::value_or_fail(pool->acquire());
  EXPECT_FALSE(d->execute_batch("SELECT * FROM temp.mark"));  // a different connection
}

TEST(Pool, SixthAcquireWaitsAndFailsAfterTheWait) {
  test::TempDir dir;
  db::PoolLimits limits;
  limits.acquire_timeout = 300ms;
  auto pool = open_test_pool(dir / "quorel.db", limits);
  std::vector<db::PooledConnection> held;
  for (int i = 0; i < 5; ++i) held.push_back(test::value_or_fail(pool->acquire()));
  EXPECT_EQ(pool->size(), 5u);

  auto start = std::chrono::steady_clock::now();
  auto sixth = pool->acquire();
  auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(sixth);
  EXPECT_EQ(sixth.error(), db::kPoolTimedOut);
  EXPECT_GE(waited, 300ms);
  EXPECT_EQ(pool->size(), 5u);

  // A release during the wait serves the waiting request.
  auto waiter = std::async(std::launch::async, [&] { return pool->acquire(); });
  ASSERT_TRUE(test::eventually([&] { return pool->waiting() == 1; }));
  held.pop_back();
  auto got = waiter.get();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(pool->size(), 5u);
}

TEST(Pool, WaitingRequestsAreServedInArrivalOrder) {
  test::TempDir dir;
  db::PoolLimits limits;
  limits.max_connections = 1;
  auto pool = open_test_pool(dir / "quorel.db", limits);
  auto held = std::optional<db::PooledConnection>(test::value_or_fail(pool->acquire()));
  std::mutex mu;
  std::vector<int> order;
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&, i] {
      auto c = pool->acquire();
      std::lock_guard lk(mu);
      order.push_back(c ? i : -1);
    });
    // Each request waits before the next arrives, so the arrival order is known.
    ASSERT_TRUE(test::eventually([&] { return pool->waiting() == static_cast<std::size_t>(i + 1); }));
  }
  held.reset();
  for (auto& t : threads) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(Transaction, RollsBackUnlessCommittedAndPoolReturnsCleanConnections) {
  test::TempDir dir;
  db::PoolLimits limits;
  limits.max_connections = 1;
  auto pool = open_test_pool(dir / "quorel.db", limits);
  ASSERT_TRUE(pool->execute("CREATE TABLE t(a INTEGER)"));
  {
    auto c = test::value_or_fail(pool->acquire());
    auto tx = test::value_or_fail(db::Transaction::immediate(*c));
    ASSERT_TRUE(c->execute("INSERT INTO t VALUES (1)"));
  }  // abandoned: rolled back
  {
    auto c = test::value_or_fail(pool->acquire());
    auto tx = test::value_or_fail(db::Transaction::deferred(*c));
    ASSERT_TRUE(c->execute("INSERT INTO t VALUES (2)"));
    ASSERT_TRUE(tx.commit());
  }
  {
    // A connection handed back inside a transaction is rolled back before reuse.
    auto c = test::value_or_fail(pool->acquire());
    ASSERT_TRUE(c->execute_batch("BEGIN; INSERT INTO t VALUES (3)"));
  }
  auto c = test::value_or_fail(pool->acquire());
  EXPECT_TRUE(c->autocommit());
  std::vector<std::int64_t> rows;
  ASSERT_TRUE(c->for_each("SELECT a FROM t ORDER BY a", [&](const db::Statement& s) { rows.push_back(s.get<std::int64_t>(0)); }));
  EXPECT_EQ(rows, (std::vector<std::int64_t>{2}));
}

TEST(Transaction, SecondWriterWaitsAtBeginImmediateThenProceeds) {
  test::TempDir dir;
  auto pool = open_test_pool(dir / "quorel.db");
  ASSERT_TRUE(pool->execute("CREATE TABLE t(a INTEGER)"));
  auto first = test::value_or_fail(pool->acquire());
  auto tx1 = test::value_or_fail(db::Transaction::immediate(*first));
  ASSERT_TRUE(first->execute("INSERT INTO t VALUES (1)"));
  auto second = std::async(std::launch::async, [&]() -> db::Result<void> {
    auto c = pool->acquire();
    if (!c) return std::unexpected(c.error());
    auto tx = db::Transaction::immediate(**c);
    if (!tx) return std::unexpected(tx.error());
    if (auto r = (*c)->execute("INSERT INTO t VALUES (2)"); !r) return std::unexpected(r.error());
    return tx->commit();
  });
  // The second writer has its connection; while the first holds the write lock it cannot finish.
  ASSERT_TRUE(test::eventually([&] { return pool->size() == 2; }));
  EXPECT_EQ(second.wait_for(100ms), std::future_status::timeout);
  ASSERT_TRUE(tx1.commit());
  auto r = second.get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(test::value_or_fail(first->query_value<std::int64_t>("SELECT count(*) FROM t")), std::optional<std::int64_t>(2));
}

TEST(Transaction, WriterBlockedPastTheBusyTimeoutFailsWithDatabaseIsLocked) {
  test::TempDir dir;
  auto options = db::sqlite_connect_options(dir / "quorel.db", kTestDbKey);
  for (auto& [name, value] : options.pragmas)
    if (name == "busy_timeout") value = "100";
  options.busy_timeout_ms = 100;
  auto pool = test::value_or_fail(db::Pool::open(options));
  ASSERT_TRUE(pool->execute("CREATE TABLE t(a INTEGER)"));
  auto first = test::value_or_fail(pool->acquire());
  auto tx1 = test::value_or_fail(db::Transaction::immediate(*first));
  auto second = test::value_or_fail(pool->acquire());
  auto tx2 = db::Transaction::immediate(*second);
  ASSERT_FALSE(tx2);
  EXPECT_EQ(tx2.error(), "database is locked");
  EXPECT_TRUE(second->autocommit());
}

// A run of short write transactions back to back (as the people sync's pages are) leaves gaps of
// microseconds between them, far shorter than any busy handler's sleep; a writer on another
// connection gets in within a busy timeout of a few tries only because the run lets waiting
// writers in between its transactions.
TEST(Transaction, AWriterBehindARunOfShortTransactionsGetsIn) {
  test::TempDir dir;
  auto options = db::sqlite_connect_options(dir / "quorel.db", kTestDbKey);
  auto pool = test::value_or_fail(db::Pool::open(options));
  ASSERT_TRUE(pool->execute("CREATE TABLE t(a INTEGER)"));
  std::atomic<bool> other_done = false;
  std::atomic<int> runs = 0;
  std::string run_error;
  std::thread run([&] {
    auto c = test::value_or_fail(pool->acquire());
    const auto deadline = std::chrono::steady_clock::now() + test::scaled(std::chrono::seconds(60));
    while (!other_done && std::chrono::steady_clock::now() < deadline) {
      db::let_waiting_writers_in();
      auto tx = db::Transaction::immediate(*c);
      if (!tx) {
        run_error = tx.error();
        return;
      }
      if (!c->execute("INSERT INTO t VALUES (1)")) return;
      std::this_thread::sleep_for(1ms);  // the page's own work while it holds the lock
      if (!tx->commit()) return;
      ++runs;
    }
  });
  ASSERT_TRUE(test::eventually([&] { return runs >= 3; }));
  options.busy_timeout_ms = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(test::scaled(std::chrono::milliseconds(300))).count());
  auto other = test::value_or_fail(db::Connection::open(options));
  auto wrote = other.execute("INSERT INTO t VALUES (2)");
  other_done = true;
  run.join();
  ASSERT_TRUE(wrote) << wrote.error();
  EXPECT_EQ(run_error, "");
  EXPECT_EQ(test::value_or_fail(other.query_value<std::int64_t>("SELECT count(*) FROM t WHERE a = 2")), std::optional<std::int64_t>(1));
}

TEST(Pool, WithConnectionRunsOffTheCallingThread) {
  test::TempDir dir;
  auto pool = open_test_pool(dir / "quorel.db");
  auto caller = std::this_thread::get_id();
  auto result = test::run_async([&]() -> runtime::awaitable<db::Result<std::int64_t>> {
    auto job = [&](db::Connection& c) -> db::Result<std::int64_t> {
      if (std::this_thread::get_id() == caller) return std::unexpected(std::string("ran on the caller"));
      auto v = c.query_value<std::int64_t>("SELECT ?1 + 1", 41);
      if (!v) return std::unexpected(v.error());
      return **v;
    };
    co_return co_await db::with_connection(pool, std::move(job));
  }());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, 42);
}

TEST(Statement, BindsAndReadsEveryType) {
  auto conn = test::value_or_fail(db::Connection::open(db::in_memory_options()));
  ASSERT_TRUE(conn.execute_batch("CREATE TABLE v(i INTEGER, r REAL, t TEXT, b BLOB, n TEXT)"));
  std::optional<std::string> none;
  db::Blob blob{0x00, 0xff, 0x10};
  ASSERT_EQ(conn.execute("INSERT INTO v VALUES (?1, ?2, ?3, ?4, ?5)", std::int64_t{1} << 40, 2.5,
                         std::string("it's ü"), blob, none),
            db::Result<std::int64_t>(1));
  auto st = test::value_or_fail(conn.prepare("SELECT i, r, t, b, n FROM v"));
  ASSERT_EQ(st.step(), db::Result<bool>(true));
  EXPECT_EQ(st.get<std::int64_t>(0), std::int64_t{1} << 40);
  EXPECT_EQ(st.get<double>(1), 2.5);
  EXPECT_EQ(st.get<std::string>(2), "it's ü");
  EXPECT_EQ(st.get<db::Blob>(3), blob);
  EXPECT_EQ(st.get<std::optional<std::string>>(4), std::nullopt);
  EXPECT_EQ(st.get<std::optional<std::int64_t>>(0), std::optional<std::int64_t>(std::int64_t{1} << 40));
  EXPECT_EQ(st.column_index("t"), 2);
  EXPECT_EQ(st.step(), db::Result<bool>(false));
  auto bad = conn.execute("INSERT INTO nowhere VALUES (1)");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "no such table: nowhere");
}

TEST(Quoting, IdentifiersAndLiteralsDoubleTheirQuotes) {
  EXPECT_EQ(db::quote_identifier("a\"b"), "\"a\"\"b\"");
  EXPECT_EQ(db::quote_literal("it's"), "'it''s'");
  auto conn = test::value_or_fail(db::Connection::open(db::in_memory_options()));
  std::string evil = "x\"; DROP TABLE keep; --";
  ASSERT_TRUE(conn.execute_batch("CREATE TABLE keep(a)"));
  ASSERT_TRUE(conn.execute_batch("CREATE TABLE " + db::quote_identifier(evil) + "(a)"));
  EXPECT_EQ(test::value_or_fail(
                conn.query_value<std::int64_t>("SELECT count(*) FROM sqlite_master WHERE name IN ('keep', ?1)", evil)),
            std::optional<std::int64_t>(2));
}

// A caller holds a cached statement while other texts fill the cache past its limit: the held
// statement must stay usable until the connection goes back to the pool.
TEST(Pool, CachedStatementSurvivesTheCacheStartingOver) {
  test::TempDir dir;
  auto pool = open_test_pool(dir / "quorel.db");
  auto c = test::value_or_fail(pool->acquire());
  auto held = test::value_or_fail(c->prepare_cached("SELECT ? + 1"));
  ASSERT_TRUE(held->bind_all(std::int64_t{41}));
  for (int i = 0; i < 40; ++i) {
    auto v = c->query_value_cached<std::int64_t>("SELECT " + std::to_string(i));
    ASSERT_TRUE(v && *v) << i;
    EXPECT_EQ(**v, i);
  }
  auto row = held->step();
  ASSERT_TRUE(row && *row);
  EXPECT_EQ(held->get<std::int64_t>(0), 42);
  held->reset();
}

TEST(Pool, ReleasingSeveralConnectionsServesAsManyWaitersAtOnce) {
  test::TempDir dir;
  db::PoolLimits limits;
  limits.max_connections = 2;
  auto pool = open_test_pool(dir / "quorel.db", limits);
  std::vector<db::PooledConnection> held;
  for (int i = 0; i < 2; ++i) held.push_back(test::value_or_fail(pool->acquire()));

  // Each waiter keeps its connection until both have one: the second is served only if the first,
  // once served, passes the turn on.
  std::atomic<int> served{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i) {
    waiters.emplace_back([&] {
      auto c = pool->acquire();
      if (c) ++served;
      while (c && !done) std::this_thread::yield();
    });
  }
  ASSERT_TRUE(test::eventually([&] { return pool->waiting() == 2; }));
  held.clear();
  EXPECT_TRUE(test::eventually([&] { return served == 2; }));
  done = true;
  for (auto& t : waiters) t.join();
}

TEST(Pool, TryAcquireTakesOnlyAnIdleConnection) {
  test::TempDir dir;
  db::PoolLimits limits;
  limits.max_connections = 1;
  auto pool = open_test_pool(dir / "quorel.db", limits);
  auto first = pool->try_acquire();
  ASSERT_TRUE(first);
  ASSERT_TRUE((*first)->execute_batch("SELECT 1"));
  // Nothing idle: none at once, and no connection opened for it.
  EXPECT_FALSE(pool->try_acquire());
  EXPECT_EQ(pool->waiting(), 0u);
  first.reset();
  EXPECT_EQ(pool->idle_count(), 1u);
  EXPECT_TRUE(pool->try_acquire());
}
