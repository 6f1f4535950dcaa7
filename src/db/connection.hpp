// A small RAII layer over one SQLite (SQLCipher) connection: prepared statements with typed
// binding and column access, and transactions that roll back unless committed.
//
// Every fallible call answers std::expected<T, std::string>; the error text is SQLite's own
// message (sqlite3_errmsg), e.g. "database is locked" or "UNIQUE constraint failed: users.username".
//
// Usage:
//   auto st = conn.prepare("SELECT id, name FROM lesson_kinds WHERE active = ?1", 1);
//   if (!st) return std::unexpected(st.error());
//   while (true) {
//     auto row = st->step();                 // true: a row is there; false: done
//     if (!row) return std::unexpected(row.error());
//     if (!*row) break;
//     auto id = st->get<std::int64_t>(0);
//     auto name = st->get<std::string>(1);
//     auto color = st->get<std::optional<std::string>>(2);  // NULL -> nullopt
//   }
//
//   auto tx = Transaction::immediate(conn);  // "BEGIN IMMEDIATE"; Transaction::deferred: "BEGIN"
//   if (!tx) return std::unexpected(tx.error());
//   if (auto r = conn.execute("UPDATE ... WHERE id = ?1", id); !r) return std::unexpected(r.error());
//   return tx->commit();                     // leaving without commit rolls back
//
// A Connection and its Statements belong to one thread at a time. Blocking calls: run them on
// the blocking pool (runtime::spawn_blocking), never on a runtime thread.
#pragma once

#include "util/calendar.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace quorel::db {

template <class T>
using Result = std::expected<T, std::string>;

using Blob = std::vector<std::uint8_t>;
using BlobView = std::span<const std::uint8_t>;

// SQLite's storage classes, as sqlite3_column_type reports them.
enum class ValueType { integer = 1, real = 2, text = 3, blob = 4, null = 5 };

class Statement {
 public:
  Statement() = default;
  Statement(Statement&& o) noexcept;
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1, as in "?1".
  Result<void> bind(int index, std::int64_t v);
  Result<void> bind(int index, int v) { return bind(index, static_cast<std::int64_t>(v)); }
  Result<void> bind(int index, bool v) { return bind(index, static_cast<std::int64_t>(v ? 1 : 0)); }
  Result<void> bind(int index, double v);
  Result<void> bind(int index, std::string_view v);  // copied by SQLite
  // Not copied: the text must stay where it is, unchanged, until the parameter is bound again or
  // the bindings are cleared (BindingsOnExit). For loops that bind thousands of texts.
  Result<void> bind_unowned(int index, std::string_view v);
  Result<void> bind(int index, const std::string& v) { return bind(index, std::string_view(v)); }
  Result<void> bind(int index, const char* v) { return bind(index, std::string_view(v)); }
  Result<void> bind(int index, BlobView v);  // copied by SQLite
  Result<void> bind(int index, const Blob& v) { return bind(index, BlobView(v)); }
  Result<void> bind(int index, std::nullptr_t);
  Result<void> bind(int index, std::nullopt_t) { return bind(index, nullptr); }
  // A date as the tables hold it, "%Y-%m-%d", and an instant as RFC 3339 in its own offset: the
  // one place where these values become SQL text.
  Result<void> bind(int index, std::chrono::year_month_day d) { return bind(index, util::date_text(d)); }
  Result<void> bind(int index, const util::OffsetInstant& t) { return bind(index, util::rfc3339(t)); }
  // The text it was read from, byte for byte.
  Result<void> bind(int index, const util::StoredInstant& t) { return bind(index, std::string_view(t.text())); }
  Result<void> bind(int index, const util::InstantText& t) { return bind(index, std::string_view(t.text())); }
  Result<void> bind(int index, const util::UtcStamp& t) { return bind(index, std::string_view(t.text())); }
  // Its text, not copied, as bind_unowned binds a text: the instant must stay where it is,
  // unchanged, until the parameter is bound again or the bindings are cleared.
  Result<void> bind_unowned(int index, const util::StoredInstant& t) { return bind_unowned(index, t.text()); }
  template <class T>
  Result<void> bind(int index, const std::optional<T>& v) {
    return v ? bind(index, *v) : bind(index, nullptr);
  }

  // Binds args to ?1, ?2, ... in order.
  template <class... A>
  Result<void> bind_all(const A&... args) {
    Result<void> r;
    [[maybe_unused]] int i = 0;
    ((r = r ? bind(++i, args) : r), ...);
    return r;
  }

  // Runs the statement one step: true when a row is ready to read, false when done.
  Result<bool> step();
  // Steps until done, ignoring rows.
  Result<void> run();
  // Ends a statement read only as far as the rows its caller needed. One that writes (an
  // INSERT ... RETURNING, say) is first stepped to its end: in autocommit its commit happens
  // there, and a failed write or commit (a full disk, a lock) must answer an error here rather
  // than vanish in a later reset or finalize. Then the statement is reset. Harmless on a
  // statement already at its end, and never runs one a second time.
  Result<void> finish();
  // Whether the statement leaves the database unchanged (sqlite3_stmt_readonly).
  bool read_only() const;
  // Makes the statement ready to run again; bindings stay unless cleared.
  void reset();
  void clear_bindings();

  int column_count() const;
  std::string column_name(int i) const;
  // Index of the result column with this name, or -1.
  int column_index(std::string_view name) const;
  ValueType column_type(int i) const;
  bool is_null(int i) const { return column_type(i) == ValueType::null; }
  std::int64_t column_int64(int i) const;
  double column_double(int i) const;
  std::string column_text(int i) const;  // NULL reads as ""
  // The text of a column of the current row in place, valid until the next step, reset or
  // other read of the column; NULL reads as "".
  std::string_view column_text_view(int i) const;
  Blob column_blob(int i) const;         // NULL reads as empty

  // Typed access: std::int64_t, int, bool, double, std::string, Blob, or std::optional of one of
  // them (NULL -> nullopt). A non-optional read of NULL gives 0 / "" / empty. A date or an
  // instant is read only as an optional: nothing for NULL and for a text that does not read as one
  // (a date "%Y-%m-%d", an instant RFC 3339).
  template <class T>
  T get(int i) const {
    if constexpr (std::is_same_v<T, std::optional<util::OffsetInstant>>) {
      if (is_null(i)) return std::nullopt;
      return util::parse_rfc3339(column_text_view(i));
    } else if constexpr (std::is_same_v<T, std::optional<util::StoredInstant>>) {
      if (is_null(i)) return std::nullopt;
      return util::StoredInstant::read(column_text_view(i));
    } else if constexpr (std::is_same_v<T, std::optional<util::InstantText>>) {
      if (is_null(i)) return std::nullopt;
      return util::InstantText(column_text(i));
    } else if constexpr (std::is_same_v<T, std::optional<util::UtcStamp>>) {
      if (is_null(i)) return std::nullopt;
      return util::UtcStamp::read(column_text(i));
    } else if constexpr (std::is_same_v<T, std::optional<std::chrono::year_month_day>>) {
      if (is_null(i)) return std::nullopt;
      auto d = util::parse_date_checked(column_text_view(i));
      return d ? std::optional(*d) : std::nullopt;
    } else if constexpr (is_optional<T>::value) {
      if (is_null(i)) return std::nullopt;
      return get<typename T::value_type>(i);
    } else if constexpr (std::is_same_v<T, bool>) {
      return column_int64(i) != 0;
    } else if constexpr (std::is_integral_v<T>) {
      return static_cast<T>(column_int64(i));
    } else if constexpr (std::is_same_v<T, double>) {
      return column_double(i);
    } else if constexpr (std::is_same_v<T, std::string>) {
      return column_text(i);
    } else {
      static_assert(std::is_same_v<T, Blob>, "unsupported column type");
      return column_blob(i);
    }
  }

  sqlite3_stmt* handle() const { return st_; }
  explicit operator bool() const { return st_ != nullptr; }

 private:
  friend class Connection;
  template <class T>
  struct is_optional : std::false_type {};
  template <class T>
  struct is_optional<std::optional<T>> : std::true_type {};

  Statement(sqlite3_stmt* st, sqlite3* db) : st_(st), db_(db) {}
  Result<void> check(int rc) const;

  sqlite3_stmt* st_ = nullptr;
  sqlite3* db_ = nullptr;
};

// How to open a connection. The key, when given, is the SQLCipher passphrase; it goes first.
struct OpenOptions {
  std::filesystem::path path;  // ":memory:" for a private in-memory database
  bool create_if_missing = true;
  std::optional<std::string> key;
  // PRAGMA name/value pairs run in this order after the key, each as "PRAGMA name = value".
  std::vector<std::pair<std::string, std::string>> pragmas;
  // How long a statement waits for a lock another connection holds, in milliseconds, trying
  // again every millisecond or two; 0 leaves the connection without a busy handler.
  int busy_timeout_ms = 0;
};

// Pauses, for at most `limit`, while a writer on another thread is waiting for the database's
// lock: what runs many write transactions back to back (the people sync's pages) calls it
// between them, since the gap between one's commit and the next one's start is far shorter than
// a waiting writer's sleep. Returns at once when nobody waits.
void let_waiting_writers_in(std::chrono::milliseconds limit = std::chrono::milliseconds(50));

// Resets a cached statement when the use that took it ends, however it ends: a statement left
// mid-way keeps its read snapshot open.
class ResetOnExit {
 public:
  explicit ResetOnExit(Statement& st) : st_(st) {}
  explicit ResetOnExit(Statement* st) : st_(*st) {}
  ResetOnExit(const ResetOnExit&) = delete;
  ResetOnExit& operator=(const ResetOnExit&) = delete;
  ~ResetOnExit() { st_.reset(); }

 private:
  Statement& st_;  // the cached statement in use
};

// Resets a cached statement and clears its bindings when the use that took it ends: for a use
// that binds texts it does not hand to SQLite (Statement::bind_unowned).
class BindingsOnExit {
 public:
  explicit BindingsOnExit(Statement& st) : st_(st) {}
  BindingsOnExit(const BindingsOnExit&) = delete;
  BindingsOnExit& operator=(const BindingsOnExit&) = delete;
  ~BindingsOnExit() {
    st_.reset();
    st_.clear_bindings();
  }

 private:
  Statement& st_;  // the cached statement in use
};

class Connection {
 public:
  Connection() = default;
  Connection(Connection&& o) noexcept;
  Connection& operator=(Connection&& o) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Opens the file, applies the key and the pragmas in order, and sets the busy handler. Reading
  // the file under a wrong key fails here, at the first pragma that touches the file.
  static Result<Connection> open(const OpenOptions& options);

  // Whether `key` fails to open the file, found without writing anything: the database error
  // when the file is not a database under that key, nothing when it opens or when that cannot
  // be told read-only. A read-write open with a wrong key folds a -wal file into the main file
  // and deletes it; this look does not.
  static std::optional<std::string> key_refused_read_only(const std::filesystem::path& path, std::string_view key);

  // Runs a script of any number of statements (no parameters).
  Result<void> execute_batch(std::string_view sql);

  // Prepares one statement (a text holding a second one is refused) and binds args to ?1, ?2, ...
  template <class... A>
  Result<Statement> prepare(std::string_view sql, const A&... args) {
    auto st = prepare_raw(sql);
    if (!st) return st;
    if (auto r = st->bind_all(args...); !r) return std::unexpected(r.error());
    return st;
  }

  // Runs one statement with parameters to its end; answers the number of rows it changed.
  template <class... A>
  Result<std::int64_t> execute(std::string_view sql, const A&... args) {
    auto st = prepare(sql, args...);
    if (!st) return std::unexpected(st.error());
    if (auto r = st->run(); !r) return std::unexpected(r.error());
    return changes();
  }

  // The first column of the first row, or nullopt when there is no row. A writing statement is
  // still run to its end (INSERT ... RETURNING id): its error, or its commit's, is answered.
  template <class T, class... A>
  Result<std::optional<T>> query_value(std::string_view sql, const A&... args) {
    auto st = prepare(sql, args...);
    if (!st) return std::unexpected(st.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<T>{};
    std::optional<T> out(st->template get<T>(0));
    if (auto r = st->finish(); !r) return std::unexpected(r.error());
    return out;
  }

  // Calls on_row(const Statement&) for every row; on_row may return void or Result<void> (an
  // error stops the loop and is answered).
  template <class F, class... A>
  Result<void> for_each(std::string_view sql, F&& on_row, const A&... args) {
    auto st = prepare(sql, args...);
    if (!st) return std::unexpected(st.error());
    while (true) {
      auto row = st->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) return {};
      if constexpr (std::is_void_v<std::invoke_result_t<F&, const Statement&>>) {
        on_row(static_cast<const Statement&>(*st));
      } else {
        if (auto r = on_row(static_cast<const Statement&>(*st)); !r) return r;
      }
    }
  }

  Result<Statement> prepare_raw(std::string_view sql);

  // A statement kept prepared on this connection for the next call with the same text, for the
  // few that run once per row of a batch. Handed out reset with its bindings cleared; the caller
  // resets it again when done (a statement left mid-way keeps its read snapshot open). Valid until
  // the connection ends; never for two uses at once.
  Result<Statement*> prepare_cached(std::string_view sql);

  // Frees the cached statements set aside when the cache started over; only where no caller can
  // still hold one (the pool, when the connection comes back).
  void drop_retired_statements();

  // query_value on a cached statement, reset before it answers.
  template <class T, class... A>
  Result<std::optional<T>> query_value_cached(std::string_view sql, const A&... args) {
    auto st = prepare_cached(sql);
    if (!st) return std::unexpected(st.error());
    Statement& s = **st;
    const ResetOnExit reset{s};
    if (auto r = s.bind_all(args...); !r) return std::unexpected(r.error());
    auto row = s.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<T>{};
    std::optional<T> out(s.template get<T>(0));
    if (auto r = s.finish(); !r) return std::unexpected(r.error());
    return out;
  }

  // The pool's check of a connection before it hands it out: one trivial read, kept prepared.
  Result<void> ping();

  std::int64_t changes() const;
  std::int64_t last_insert_rowid() const;
  // True while no transaction is open.
  bool autocommit() const;
  std::string last_error() const;
  // Whether the statement that failed last broke a UNIQUE constraint (SQLite's extended code,
  // not the message text).
  bool last_error_is_unique_violation() const;

  sqlite3* handle() const { return db_; }
  explicit operator bool() const { return db_ != nullptr; }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  // Looked up by the caller's text as it is, without a copy.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  sqlite3* db_ = nullptr;
  using StatementTable = std::unordered_map<std::string, Statement, TextHash, std::equal_to<>>;
  StatementTable cached_;
  std::vector<StatementTable> retired_;
};

// An open transaction on a connection. Commit finishes it; destruction without commit (an error
// path, an early return, an exception) rolls it back so the connection is clean again.
class Transaction {
 public:
  // "BEGIN IMMEDIATE": takes the write lock at once; a second writer waits at its start.
  static Result<Transaction> immediate(Connection& conn);
  // "BEGIN": deferred; becomes a write transaction at its first write.
  static Result<Transaction> deferred(Connection& conn);

  Transaction(Transaction&& o) noexcept : conn_(std::exchange(o.conn_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();

  Result<void> commit();
  Result<void> rollback();
  Connection& connection() const { return *conn_; }

 private:
  explicit Transaction(Connection* c) : conn_(c) {}
  Connection* conn_;
};

// An identifier in double quotes with inner double quotes doubled, for names read from a
// database that must go into SQL text.
std::string quote_identifier(std::string_view name);
// A text literal in single quotes with inner single quotes doubled.
std::string quote_literal(std::string_view text);

}  // namespace quorel::db
