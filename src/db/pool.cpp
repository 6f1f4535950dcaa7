#include "db/pool.hpp"

#include "log/log.hpp"
#include "util/pbkdf2.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>

#include <openssl/crypto.h>
#include <openssl/rand.h>

namespace quorel::db {

namespace {
using steady = std::chrono::steady_clock;
const std::string& pool_target() {
  static const std::string t = log::target("db::pool");
  return t;
}
}  // namespace

OpenOptions sqlite_connect_options(const std::filesystem::path& path, std::string_view passphrase) {
  OpenOptions o;
  o.path = path;
  o.create_if_missing = true;
  o.key = std::string(passphrase);
  o.pragmas = {
      {"journal_mode", "WAL"},
      {"foreign_keys", "ON"},
      {"synchronous", "NORMAL"},
      {"cache_size", "-20000"},
      {"temp_store", "MEMORY"},
      {"mmap_size", "134217728"},
      {"busy_timeout", "5000"},
      {"journal_size_limit", "67108864"},
      {"wal_autocheckpoint", "200"},
  };
  // The same five seconds through the connection's own busy handler, which replaces the one the
  // pragma sets: it tries again every millisecond or two instead of sleeping up to 100 ms.
  o.busy_timeout_ms = 5000;
  return o;
}

namespace {

bool is_raw_key(std::string_view key) { return key.starts_with("x'") || key.starts_with("X'"); }

// x'<key><salt>' in hexadecimal, the key derived from `passphrase` over `salt` as SQLCipher
// derives it under the format's settings (PBKDF2-HMAC-SHA512, 256,000 rounds).
std::optional<std::string> raw_key_over(std::string_view passphrase, const std::array<unsigned char, 16>& salt) {
  std::array<unsigned char, 32> key{};
  if (!util::pbkdf2_hmac(util::Pbkdf2Hash::Sha512, passphrase, salt, 256000, key)) return std::nullopt;
  static const char* hex = "0123456789ABCDEF";
  std::string raw = "x'";
  for (unsigned char c : key) {
    raw += hex[c >> 4];
    raw += hex[c & 15];
  }
  for (unsigned char c : salt) {
    raw += hex[c >> 4];
    raw += hex[c & 15];
  }
  raw += '\'';
  OPENSSL_cleanse(key.data(), key.size());
  return raw;
}

// The key of a file the open is about to make: over a salt of our own, which SQLCipher writes as
// the file's first bytes, so the file is what the passphrase alone would have made and is derived
// once, not once by SQLCipher and once more for the pool's later connections.
std::optional<std::string> fresh_raw_key(const std::filesystem::path& path, std::string_view passphrase) {
  if (is_raw_key(passphrase) || path == ":memory:") return std::nullopt;
  std::error_code ec;
  if (std::filesystem::exists(path, ec) || ec) return std::nullopt;
  std::array<unsigned char, 16> salt{};
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) return std::nullopt;
  return raw_key_over(passphrase, salt);
}

}  // namespace

std::optional<std::string> derived_raw_key(const std::filesystem::path& path, std::string_view passphrase) {
  if (is_raw_key(passphrase)) return std::nullopt;
  std::array<unsigned char, 16> salt{};
  {
    std::ifstream file(path, std::ios::binary);
    if (!file.read(reinterpret_cast<char*>(salt.data()), salt.size())) return std::nullopt;
  }
  static constexpr char kPlainHeader[] = "SQLite format 3";  // with its NUL: 16 bytes
  if (std::memcmp(salt.data(), kPlainHeader, salt.size()) == 0) return std::nullopt;
  return raw_key_over(passphrase, salt);
}

OpenOptions in_memory_options() {
  OpenOptions o;
  o.path = ":memory:";
  o.pragmas = {{"foreign_keys", "ON"}};
  return o;
}

// ---- PooledConnection ----

PooledConnection::PooledConnection(PooledConnection&& o) noexcept
    : pool_(std::move(o.pool_)), conn_(std::move(o.conn_)), created_(o.created_) {}

PooledConnection::~PooledConnection() {
  if (pool_ && conn_) pool_->release(std::move(conn_), created_);
}

// ---- Pool ----

Pool::Pool(Private, OpenOptions options, PoolLimits limits)
    : options_(std::move(options)), limits_(limits) {
  if (limits_.max_connections == 0) limits_.max_connections = 1;
}

Pool::~Pool() {
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
  }
  reaper_cv_.notify_all();
  if (reaper_.joinable()) reaper_.join();
}

Result<std::shared_ptr<Pool>> Pool::open(OpenOptions options, PoolLimits limits) {
  // SQLCipher would derive the key from the passphrase again for every connection (and for the
  // look below): derived once here, the derived key serves them all. Whatever refuses it goes
  // the passphrase's way, which then answers as it always did.
  std::optional<OpenOptions> derived;
  if (options.key && options.path != ":memory:") {
    auto raw = derived_raw_key(options.path, *options.key);
    if (!raw && options.create_if_missing) raw = fresh_raw_key(options.path, *options.key);
    if (raw) {
      derived = options;
      derived->key = std::move(*raw);
    }
  }
  // After a crash the write-ahead log lies beside the file; a read-write open under a wrong key
  // would fold it in and delete it before the key is known to be wrong.
  if (options.key && options.path != ":memory:") {
    std::error_code ec;
    auto wal = options.path;
    wal += "-wal";
    if (std::filesystem::exists(wal, ec)) {
      if (derived && Connection::key_refused_read_only(options.path, *derived->key)) derived.reset();
      if (!derived) {
        if (auto refused = Connection::key_refused_read_only(options.path, *options.key)) return std::unexpected(*refused);
      }
    }
  }
  std::optional<Connection> opened;
  if (derived) {
    if (auto first = Connection::open(*derived)) {
      opened.emplace(std::move(*first));
      options = std::move(*derived);
    }
  }
  if (!opened) {
    auto first = Connection::open(options);
    if (!first) return std::unexpected(first.error());
    opened.emplace(std::move(*first));
    // The passphrase opened the file (no key could be made for it, or the one made was refused):
    // the salt is on disk now, and the key derived from it spares every later connection of the
    // pool its own derivation.
    if (options.key && !is_raw_key(*options.key) && options.path != ":memory:") {
      if (auto raw = derived_raw_key(options.path, *options.key)) {
        auto with_raw = options;
        with_raw.key = std::move(*raw);
        if (Connection::open(with_raw)) options = std::move(with_raw);
      }
    }
  }
  auto pool = std::make_shared<Pool>(Private{}, std::move(options), limits);
  {
    auto first = std::move(opened);
    auto now = steady::now();
    std::lock_guard lk(pool->mu_);
    pool->size_ = 1;
    pool->idle_.push_back(Idle{std::make_unique<Connection>(std::move(*first)), now, now});
  }
  pool->reaper_ = std::thread([p = pool.get()] { p->reaper_loop(); });
  return pool;
}

Result<PooledConnection> Pool::acquire() {
  const auto start = steady::now();
  const auto deadline = start + limits_.acquire_timeout;
  auto finish = [&](std::unique_ptr<Connection> conn, steady::time_point created) -> Result<PooledConnection> {
    auto waited = steady::now() - start;
    if (waited > limits_.slow_acquire_warning) {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(waited).count();
      log::warn(pool_target(), "acquired connection, but time to acquire exceeded slow threshold",
                {{"elapsed_ms", std::to_string(ms)}});
    }
    return PooledConnection(shared_from_this(), std::move(conn), created);
  };

  std::unique_lock lk(mu_);
  Waiter me;
  waiters_.push_back(&me);
  while (true) {
    if (waiters_.front() == &me) {
      std::vector<std::unique_ptr<Connection>> closed;
      reap_locked(steady::now(), closed);
      if (!idle_.empty()) {
        Idle got = std::move(idle_.back());
        idle_.pop_back();
        waiters_.pop_front();
        wake_first_locked();
        lk.unlock();
        closed.clear();
        // Check before hand-out; a connection that fails is discarded and the request goes on.
        if (got.conn->ping()) return finish(std::move(got.conn), got.created);
        got.conn.reset();
        lk.lock();
        --size_;
        waiters_.push_front(&me);
        continue;
      }
      if (size_ < limits_.max_connections) {
        ++size_;
        waiters_.pop_front();
        wake_first_locked();
        lk.unlock();
        closed.clear();
        auto conn = Connection::open(options_);
        if (!conn) {
          std::lock_guard relock(mu_);
          --size_;
          wake_first_locked();
          return std::unexpected(conn.error());
        }
        return finish(std::make_unique<Connection>(std::move(*conn)), steady::now());
      }
      if (!closed.empty()) {
        lk.unlock();
        closed.clear();
        lk.lock();
        continue;
      }
    }
    if (me.cv.wait_until(lk, deadline) == std::cv_status::timeout && steady::now() >= deadline) {
      const bool first = waiters_.front() == &me;
      waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &me));
      if (first) wake_first_locked();
      return std::unexpected(std::string(kPoolTimedOut));
    }
  }
}

std::optional<PooledConnection> Pool::try_acquire() {
  std::unique_lock lk(mu_);
  if (!waiters_.empty() || idle_.empty()) return std::nullopt;
  Idle got = std::move(idle_.back());
  idle_.pop_back();
  lk.unlock();
  if (got.conn->ping()) return PooledConnection(shared_from_this(), std::move(got.conn), got.created);
  got.conn.reset();
  lk.lock();
  --size_;
  wake_first_locked();
  return std::nullopt;
}

void Pool::wake_first_locked() {
  if (!waiters_.empty()) waiters_.front()->cv.notify_one();
}

void Pool::release(std::unique_ptr<Connection> conn, steady::time_point created) {
  // A transaction left open by its user is rolled back so the next user starts clean.
  if (!conn->autocommit()) (void)conn->execute_batch("ROLLBACK");
  conn->drop_retired_statements();
  const auto now = steady::now();
  const bool keep = conn->autocommit() && now - created < limits_.max_lifetime;
  std::unique_lock lk(mu_);
  // The reaper is woken only when this connection must close before the reaper would wake anyway.
  const bool wake_reaper =
      keep && std::min(now + limits_.idle_timeout, created + limits_.max_lifetime) < reaper_wakes_at_;
  if (keep) {
    idle_.push_back(Idle{std::move(conn), created, now});
  } else {
    --size_;
  }
  wake_first_locked();
  lk.unlock();
  if (wake_reaper) reaper_cv_.notify_all();
  conn.reset();  // a discarded connection closes outside the lock
}

Result<void> Pool::execute_batch(std::string_view sql) {
  auto conn = acquire();
  if (!conn) return std::unexpected(conn.error());
  return (*conn)->execute_batch(sql);
}

void Pool::reap_locked(steady::time_point now, std::vector<std::unique_ptr<Connection>>& closed) {
  auto expired = [&](const Idle& i) {
    return now - i.idle_since >= limits_.idle_timeout || now - i.created >= limits_.max_lifetime;
  };
  for (auto it = idle_.begin(); it != idle_.end();) {
    if (expired(*it)) {
      closed.push_back(std::move(it->conn));
      it = idle_.erase(it);
      --size_;
    } else {
      ++it;
    }
  }
  if (!closed.empty()) wake_first_locked();
}

void Pool::reaper_loop() {
  std::unique_lock lk(mu_);
  while (!stopping_) {
    std::vector<std::unique_ptr<Connection>> closed;
    reap_locked(steady::now(), closed);
    if (!closed.empty()) {
      lk.unlock();
      closed.clear();
      lk.lock();
      continue;
    }
    auto next = steady::time_point::max();
    for (const auto& i : idle_)
      next = std::min({next, i.idle_since + limits_.idle_timeout, i.created + limits_.max_lifetime});
    reaper_wakes_at_ = next;
    if (next == steady::time_point::max()) reaper_cv_.wait(lk);
    else reaper_cv_.wait_until(lk, next);
    reaper_wakes_at_ = steady::time_point::min();
  }
}

std::size_t Pool::size() const {
  std::lock_guard lk(mu_);
  return size_;
}

std::size_t Pool::waiting() const {
  std::lock_guard lk(mu_);
  return waiters_.size();
}

std::size_t Pool::idle_count() const {
  std::lock_guard lk(mu_);
  return idle_.size();
}

}  // namespace quorel::db
