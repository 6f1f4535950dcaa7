// Database work from coroutines: the blocking SQLite calls run on the blocking pool.
#pragma once

#include "db/pool.hpp"
#include "runtime/runtime.hpp"

#include <memory>
#include <type_traits>

namespace quorel::db {

// Acquires a connection on the blocking pool and runs f(Connection&) there; f answers a
// Result<T>. A failed acquire answers its error. Bind the callable to a named local before
// co_await-ing this (g++ 12 destroys closure temporaries inside co_await twice).
template <class F>
auto with_connection(std::shared_ptr<Pool> pool, F f)
    -> runtime::awaitable<std::invoke_result_t<F&, Connection&>> {
  using R = std::invoke_result_t<F&, Connection&>;
  struct Job {
    std::shared_ptr<Pool> pool;
    F f;
    R operator()() {
      auto conn = pool->acquire();
      if (!conn) return std::unexpected(conn.error());
      return f(**conn);
    }
  };
  Job job{std::move(pool), std::move(f)};
  co_return co_await runtime::spawn_blocking(std::move(job));
}

}  // namespace quorel::db
