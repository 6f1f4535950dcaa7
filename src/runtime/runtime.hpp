// The asynchronous runtime: one io_context run by a few threads, and a separate pool for blocking work.
#pragma once

#include "runtime/condition.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

namespace quorel::runtime {

namespace asio = boost::asio;
using Executor = asio::any_io_executor;

class Runtime {
 public:
  // threads == 0 picks a small number from the machine's cores.
  explicit Runtime(unsigned threads = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& context() { return ctx_; }
  Executor executor() { return ctx_.get_executor(); }
  unsigned thread_count() const { return static_cast<unsigned>(threads_.size()); }

  // Stops the loop and joins the threads; idempotent.
  void shutdown();
  // Lets the loop run out of work (every task has ended or waits on nothing that can wake it),
  // then joins the threads; answers false, and shuts down, when `limit` passes first.
  bool drain(std::chrono::milliseconds limit);

 private:
  asio::io_context ctx_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
};

// The process-wide pool on which blocking work runs (SQLite, libcurl, file I/O, key derivation).
asio::thread_pool& blocking_pool();
unsigned blocking_pool_threads();

namespace detail {
template <class R, class F>
awaitable<R> call_blocking(F f) {
  co_return f();
}
}  // namespace detail

// Runs fn on the blocking pool and resumes the caller on its own executor with fn's result.
// An exception thrown by fn is rethrown in the caller.
// (Written without a capturing lambda coroutine: g++ 12 destroys such captures twice.)
//
// A blocking call cannot be interrupted: cancelling the caller (TaskHandle::abort) lets the call
// finish and takes effect at the caller's next suspension. Passing the cancellation on into the
// pool's coroutine would make Asio throw on the pool thread and end the process.
template <class F>
auto spawn_blocking(F fn) -> awaitable<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  co_return co_await asio::co_spawn(blocking_pool().get_executor(), detail::call_blocking<R>(std::move(fn)),
                                    asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
}

}  // namespace quorel::runtime
