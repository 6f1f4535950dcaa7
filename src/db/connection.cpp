#include "db/connection.hpp"

#include "util/search_fold.hpp"

#include <sqlite3.h>

#include <atomic>
#include <cctype>
#include <cstdint>
#include <thread>

namespace quorel::db {

namespace {
std::string errmsg(sqlite3* db) { return db ? sqlite3_errmsg(db) : "out of memory"; }

using BusyClock = std::chrono::steady_clock;
// How many threads are waiting in a busy handler for a lock another connection holds; this
// thread's own share, which ends when its statement returns (with the lock or without it).
std::atomic<int> g_waiting_writers{0};
thread_local bool t_waiting = false;

void stop_waiting() {
  if (!t_waiting) return;
  t_waiting = false;
  g_waiting_writers.fetch_sub(1, std::memory_order_release);
}

// search_fold(text): the name searches fold the stored names with the very function that folds
// the search text; NULL stays NULL.
void search_fold_sql(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const auto* text = sqlite3_value_text(argv[0]);
  if (!text) {
    sqlite3_result_null(ctx);
    return;
  }
  const auto folded = util::search_fold(
      std::string_view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_value_bytes(argv[0]))));
  sqlite3_result_text64(ctx, folded.data(), folded.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// SQLite's own handler sleeps up to 100 ms between tries, and a writer behind a run of short
// transactions then sleeps past every gap between them; this one tries every millisecond or two.
int busy_wait(void* timeout_ms, int tries) {
  thread_local BusyClock::time_point started;
  const auto now = BusyClock::now();
  if (tries == 0) started = now;
  if (!t_waiting) {
    t_waiting = true;
    g_waiting_writers.fetch_add(1, std::memory_order_acq_rel);
  }
  const auto limit = std::chrono::milliseconds(reinterpret_cast<std::intptr_t>(timeout_ms));
  const auto waited = now - started;
  if (waited >= limit) {
    stop_waiting();
    return 0;
  }
  const auto pause = tries < 2 ? std::chrono::milliseconds(1) : std::chrono::milliseconds(2);
  std::this_thread::sleep_for(std::min<BusyClock::duration>(limit - waited, pause));
  return 1;
}
}  // namespace

void let_waiting_writers_in(std::chrono::milliseconds limit) {
  const auto start = BusyClock::now();
  while (g_waiting_writers.load(std::memory_order_acquire) > (t_waiting ? 1 : 0) && BusyClock::now() - start < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// ---- Statement ----

Statement::Statement(Statement&& o) noexcept
    : st_(std::exchange(o.st_, nullptr)), db_(std::exchange(o.db_, nullptr)) {}

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    sqlite3_finalize(st_);
    st_ = std::exchange(o.st_, nullptr);
    db_ = std::exchange(o.db_, nullptr);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(st_); }

Result<void> Statement::check(int rc) const {
  if (rc == SQLITE_OK) return {};
  return std::unexpected(errmsg(db_));
}

Result<void> Statement::bind(int index, std::int64_t v) { return check(sqlite3_bind_int64(st_, index, v)); }
Result<void> Statement::bind(int index, double v) { return check(sqlite3_bind_double(st_, index, v)); }
Result<void> Statement::bind(int index, std::string_view v) {
  return check(sqlite3_bind_text64(st_, index, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}
Result<void> Statement::bind_unowned(int index, std::string_view v) {
  return check(sqlite3_bind_text64(st_, index, v.data(), v.size(), SQLITE_STATIC, SQLITE_UTF8));
}
Result<void> Statement::bind(int index, BlobView v) {
  // A zero-length blob is still a blob, not NULL.
  if (v.empty()) return check(sqlite3_bind_zeroblob(st_, index, 0));
  return check(sqlite3_bind_blob64(st_, index, v.data(), v.size(), SQLITE_TRANSIENT));
}
Result<void> Statement::bind(int index, std::nullptr_t) { return check(sqlite3_bind_null(st_, index)); }

Result<bool> Statement::step() {
  int rc = sqlite3_step(st_);
  stop_waiting();
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  std::string msg = errmsg(db_);
  sqlite3_reset(st_);
  return std::unexpected(std::move(msg));
}

Result<void> Statement::run() {
  while (true) {
    auto r = step();
    if (!r) return std::unexpected(r.error());
    if (!*r) return {};
  }
}

Result<void> Statement::finish() {
  if (!st_) return {};
  // Only a statement stepped part way is stepped on: one at its end (or never stepped) would
  // start over and write a second time.
  if (sqlite3_stmt_busy(st_) && !sqlite3_stmt_readonly(st_)) {
    if (auto r = run(); !r) return r;
  }
  return check(sqlite3_reset(st_));
}

bool Statement::read_only() const { return st_ == nullptr || sqlite3_stmt_readonly(st_) != 0; }

void Statement::reset() { sqlite3_reset(st_); }
void Statement::clear_bindings() { sqlite3_clear_bindings(st_); }

int Statement::column_count() const { return sqlite3_column_count(st_); }

std::string Statement::column_name(int i) const {
  const char* n = sqlite3_column_name(st_, i);
  return n ? n : "";
}

int Statement::column_index(std::string_view name) const {
  int n = column_count();
  for (int i = 0; i < n; ++i) {
    const char* c = sqlite3_column_name(st_, i);
    if (c && name == c) return i;
  }
  return -1;
}

ValueType Statement::column_type(int i) const { return static_cast<ValueType>(sqlite3_column_type(st_, i)); }
std::int64_t Statement::column_int64(int i) const { return sqlite3_column_int64(st_, i); }
double Statement::column_double(int i) const { return sqlite3_column_double(st_, i); }

std::string Statement::column_text(int i) const {
  auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, i));
  if (!p) return {};
  return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(st_, i)));
}

std::string_view Statement::column_text_view(int i) const {
  auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, i));
  if (!p) return {};
  return std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(st_, i)));
}

Blob Statement::column_blob(int i) const {
  auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(st_, i));
  if (!p) return {};
  return Blob(p, p + sqlite3_column_bytes(st_, i));
}

// ---- Connection ----

Connection::Connection(Connection&& o) noexcept
    : db_(std::exchange(o.db_, nullptr)), cached_(std::move(o.cached_)), retired_(std::move(o.retired_)) {
  o.cached_.clear();
  o.retired_.clear();
}

Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    cached_.clear();
    retired_.clear();
    sqlite3_close_v2(db_);
    db_ = std::exchange(o.db_, nullptr);
    cached_ = std::move(o.cached_);
    retired_ = std::move(o.retired_);
    o.cached_.clear();
    o.retired_.clear();
  }
  return *this;
}

Connection::~Connection() {
  cached_.clear();  // finalized before the connection closes
  retired_.clear();
  sqlite3_close_v2(db_);
}

Result<Statement*> Connection::prepare_cached(std::string_view sql) {
  if (auto it = cached_.find(sql); it != cached_.end()) {
    it->second.reset();
    it->second.clear_bindings();
    return &it->second;
  }
  auto st = prepare_raw(sql);
  if (!st) return std::unexpected(st.error());
  // Only a handful of texts are ever cached; a runaway count would mean misuse, so start over.
  // A caller may still hold a statement of the old set, so the old set lives on until the pool
  // takes the connection back.
  if (cached_.size() >= 32) {
    // Moving the whole table keeps its nodes, so the statements stay where callers point.
    retired_.push_back(std::move(cached_));
    cached_.clear();
  }
  auto [it, inserted] = cached_.emplace(std::string(sql), std::move(*st));
  return &it->second;
}

void Connection::drop_retired_statements() { retired_.clear(); }

Result<void> Connection::ping() {
  auto st = prepare_cached("SELECT 1");
  if (!st) return std::unexpected(st.error());
  auto r = (*st)->run();
  (*st)->reset();
  return r;
}

Result<Connection> Connection::open(const OpenOptions& options) {
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE;
  if (options.create_if_missing) flags |= SQLITE_OPEN_CREATE;
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(options.path.c_str(), &raw, flags, nullptr);
  Connection conn(raw);
  if (rc != SQLITE_OK) return std::unexpected(errmsg(raw));
  sqlite3_extended_result_codes(raw, 0);
  if (sqlite3_create_function_v2(raw, "search_fold", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                 search_fold_sql, nullptr, nullptr, nullptr) != SQLITE_OK)
    return std::unexpected(errmsg(raw));
  if (options.key) {
    // The key must come before anything reads the file.
    if (auto r = conn.execute_batch("PRAGMA key = " + quote_literal(*options.key)); !r)
      return std::unexpected(r.error());
  }
  for (const auto& [name, value] : options.pragmas) {
    if (auto r = conn.execute_batch("PRAGMA " + name + " = " + value); !r) return std::unexpected(r.error());
  }
  if (options.busy_timeout_ms > 0)
    sqlite3_busy_handler(raw, busy_wait, reinterpret_cast<void*>(static_cast<std::intptr_t>(options.busy_timeout_ms)));
  return conn;
}

std::optional<std::string> Connection::key_refused_read_only(const std::filesystem::path& path, std::string_view key) {
  // readonly_shm: the -shm file is only read, never truncated or rebuilt.
  std::string uri = "file:";
  for (unsigned char c : path.string()) {
    if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      static const char* hex = "0123456789ABCDEF";
      uri += '%';
      uri += hex[c >> 4];
      uri += hex[c & 15];
    }
  }
  uri += "?mode=ro&readonly_shm=1";
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(uri.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  Connection conn(raw);
  if (rc != SQLITE_OK) return std::nullopt;
  if (!conn.execute_batch("PRAGMA key = " + quote_literal(key))) return std::nullopt;
  if (conn.execute_batch("SELECT count(*) FROM sqlite_master")) return std::nullopt;
  if ((sqlite3_errcode(raw) & 0xff) != SQLITE_NOTADB) return std::nullopt;
  return errmsg(raw);
}

Result<void> Connection::execute_batch(std::string_view sql) {
  // sqlite3_exec needs a terminated string; scripts are small.
  std::string text(sql);
  char* err = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
  stop_waiting();
  if (rc == SQLITE_OK) return {};
  std::string msg = err ? err : errmsg(db_);
  sqlite3_free(err);
  return std::unexpected(std::move(msg));
}

Result<Statement> Connection::prepare_raw(std::string_view sql) {
  sqlite3_stmt* st = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &st, &tail);
  stop_waiting();  // reading the schema may have waited
  if (rc != SQLITE_OK) {
    sqlite3_finalize(st);
    return std::unexpected(errmsg(db_));
  }
  if (!st) return std::unexpected(std::string("empty statement"));
  Statement out(st, db_);
  // A second statement in the text would be silently dropped: refuse it instead.
  const auto used = static_cast<std::size_t>(tail - sql.data());
  if (used < sql.size()) {
    sqlite3_stmt* next = nullptr;
    sqlite3_prepare_v2(db_, tail, static_cast<int>(sql.size() - used), &next, nullptr);
    bool more = next != nullptr;
    sqlite3_finalize(next);
    if (more) return std::unexpected(std::string("more than one statement; use execute_batch"));
  }
  return out;
}

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }
std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
bool Connection::autocommit() const { return sqlite3_get_autocommit(db_) != 0; }
std::string Connection::last_error() const { return errmsg(db_); }

bool Connection::last_error_is_unique_violation() const {
  return db_ != nullptr && sqlite3_extended_errcode(db_) == SQLITE_CONSTRAINT_UNIQUE;
}

// ---- Transaction ----

Result<Transaction> Transaction::immediate(Connection& conn) {
  if (auto r = conn.execute_batch("BEGIN IMMEDIATE"); !r) return std::unexpected(r.error());
  return Transaction(&conn);
}

Result<Transaction> Transaction::deferred(Connection& conn) {
  if (auto r = conn.execute_batch("BEGIN"); !r) return std::unexpected(r.error());
  return Transaction(&conn);
}

Transaction::~Transaction() {
  if (conn_) (void)rollback();
}

Result<void> Transaction::commit() {
  auto* c = std::exchange(conn_, nullptr);
  if (!c) return std::unexpected(std::string("transaction already finished"));
  auto r = c->execute_batch("COMMIT");
  // A failed COMMIT (e.g. SQLITE_BUSY) can leave the transaction open: never leave it dangling.
  if (!r && !c->autocommit()) (void)c->execute_batch("ROLLBACK");
  return r;
}

Result<void> Transaction::rollback() {
  auto* c = std::exchange(conn_, nullptr);
  if (!c) return {};
  // SQLite may already have rolled back on its own (e.g. after SQLITE_FULL).
  if (c->autocommit()) return {};
  return c->execute_batch("ROLLBACK");
}

std::string quote_identifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string quote_literal(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

}  // namespace quorel::db
