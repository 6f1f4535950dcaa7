// The pool of connections to the encrypted database file.
//
// Blocking code:
//   auto conn = pool->acquire();              // waits up to acquire_timeout for a free connection
//   if (!conn) return std::unexpected(conn.error());
//   auto n = (*conn)->execute("DELETE FROM web_sessions WHERE id = ?1", id);
//   // the connection goes back to the pool when `conn` is destroyed
//
// Coroutines (the SQLite work runs on the blocking pool, never on a runtime thread):
//   auto job = [id](db::Connection& c) -> db::Result<std::int64_t> { return c.execute("...", id); };
//   auto n = co_await db::with_connection(pool, std::move(job));
//   (see db/async.hpp)
#pragma once

#include "db/connection.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quorel::db {

// The pool's limits; the defaults are the program's. Tests shorten the times.
struct PoolLimits {
  std::size_t max_connections = 5;
  std::chrono::milliseconds acquire_timeout = std::chrono::seconds(30);
  std::chrono::milliseconds slow_acquire_warning = std::chrono::seconds(2);
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(600);
  std::chrono::milliseconds max_lifetime = std::chrono::seconds(1800);
};

// The text of a request that found no free connection in time.
inline constexpr std::string_view kPoolTimedOut = "pool timed out while waiting for an open connection";

// The connection settings of the database file: create-if-missing, the passphrase and the ten
// pragmas in their order, and a 5-second busy handler. Opens nothing.
OpenOptions sqlite_connect_options(const std::filesystem::path& path, std::string_view passphrase);

// SQLCipher's raw form (x'<key><salt>' in hexadecimal) of the page key that `passphrase` gives
// the existing encrypted file at `path`: PBKDF2-HMAC-SHA512 of 256,000 rounds over the file's
// salt (its first 16 bytes), as SQLCipher itself derives it under the format's settings. None
// when the file is missing, too short, not encrypted, or the passphrase is already a raw key.
std::optional<std::string> derived_raw_key(const std::filesystem::path& path, std::string_view passphrase);

// A private in-memory database without key: default settings apart from foreign keys on.
OpenOptions in_memory_options();

class Pool;

// A connection taken from the pool; hands it back on destruction.
class PooledConnection {
 public:
  PooledConnection(PooledConnection&& o) noexcept;
  PooledConnection& operator=(PooledConnection&&) = delete;
  PooledConnection(const PooledConnection&) = delete;
  ~PooledConnection();

  Connection& operator*() const { return *conn_; }
  Connection* operator->() const { return conn_.get(); }
  Connection& get() const { return *conn_; }

 private:
  friend class Pool;
  PooledConnection(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> conn,
                   std::chrono::steady_clock::time_point created)
      : pool_(std::move(pool)), conn_(std::move(conn)), created_(created) {}
  std::shared_ptr<Pool> pool_;
  std::unique_ptr<Connection> conn_;
  std::chrono::steady_clock::time_point created_;
};

class Pool : public std::enable_shared_from_this<Pool> {
 public:
  // Builds the pool and opens one connection at once, which then waits idle in the pool: a file
  // that is no database or is encrypted under another key fails here. The passphrase of an
  // existing file is derived once, here, and a new file is made under a key derived once over a
  // salt drawn here: every connection then opens with the derived key.
  static Result<std::shared_ptr<Pool>> open(OpenOptions options, PoolLimits limits = {});

  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Waits in arrival order for a free connection, at most acquire_timeout; opens a new one when
  // fewer than max_connections exist. An idle connection is pinged first; one that fails is
  // discarded and replaced.
  Result<PooledConnection> acquire();
  // An idle connection at once when nobody waits for one, else none: for a short read on a thread
  // that must not wait, such as a network loop. Pinged before hand-out as acquire does.
  std::optional<PooledConnection> try_acquire();

  // One statement on a pooled connection, acquired and released around it.
  template <class... A>
  Result<std::int64_t> execute(std::string_view sql, const A&... args) {
    auto conn = acquire();
    if (!conn) return std::unexpected(conn.error());
    return (*conn)->execute(sql, args...);
  }
  Result<void> execute_batch(std::string_view sql);

  // Open connections (handed out, idle or being opened) and idle ones.
  std::size_t size() const;
  std::size_t idle_count() const;
  // Requests waiting for a connection right now.
  std::size_t waiting() const;
  const PoolLimits& limits() const { return limits_; }
  const OpenOptions& options() const { return options_; }

 private:
  friend class PooledConnection;
  struct Idle {
    std::unique_ptr<Connection> conn;
    std::chrono::steady_clock::time_point created;
    std::chrono::steady_clock::time_point idle_since;
  };
  struct Private {};

 public:
  Pool(Private, OpenOptions options, PoolLimits limits);

 private:
  void release(std::unique_ptr<Connection> conn, std::chrono::steady_clock::time_point created);
  // Closes idle connections past their idle time or lifetime; the lock is held.
  void reap_locked(std::chrono::steady_clock::time_point now, std::vector<std::unique_ptr<Connection>>& closed);
  void reaper_loop();

  OpenOptions options_;
  PoolLimits limits_;
  // Only the first waiter can take a connection, so only it is woken: each waiter sleeps on its
  // own condition, and a release under load wakes one thread instead of every waiting one.
  struct Waiter {
    std::condition_variable cv;
  };
  void wake_first_locked();

  mutable std::mutex mu_;
  std::condition_variable reaper_cv_;
  // When the sleeping reaper wakes by itself (min while it is awake: it sees every change then).
  std::chrono::steady_clock::time_point reaper_wakes_at_ = std::chrono::steady_clock::time_point::min();
  std::deque<Waiter*> waiters_;  // in arrival order; each lives on its acquire's stack
  std::vector<Idle> idle_;  // most recently released last
  std::size_t size_ = 0;    // connections that exist or are being opened
  bool stopping_ = false;
  std::thread reaper_;
};

}  // namespace quorel::db
