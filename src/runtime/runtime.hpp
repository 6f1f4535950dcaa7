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
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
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

// A fixed set of threads for blocking work. The thread that became free last takes the next job:
// a call that follows another (a forwarded answer of megabytes, say) runs on a thread whose stack,
// buffers and processor are still warm, where handing each job to the thread that had waited
// longest cost a third of such a call.
class BlockingPool {
 public:
  // What a job leaves to run once its thread is free again (empty: nothing).
  using Handback = std::move_only_function<void()>;
  using Job = std::move_only_function<Handback()>;

  explicit BlockingPool(unsigned threads);
  // Drops the jobs not yet begun and joins the threads.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  void post(std::move_only_function<void()> job);
  // Runs the job, then what it returns with the thread already back among the free ones: a result
  // handed back that way lets its caller's next job, which may come at once, find the same thread.
  void post_then(Job job);
  // The threads free to take a job (one handing back a result counts).
  std::size_t idle();
  // Waits until no job is left (those posted meanwhile included), then joins the threads; a job
  // posted after that never runs.
  void join();

 private:
  struct Worker {
    std::condition_variable wake;
    Job job;
  };
  void work(Worker& self);
  void finish(bool drop_queued);

  std::mutex m_;
  std::deque<Job> queued_;          // while every thread is busy
  std::vector<Worker*> idle_;       // the last one became free last
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
};

// The process-wide pool on which blocking work runs (SQLite, libcurl, file I/O, key derivation).
BlockingPool& blocking_pool();
unsigned blocking_pool_threads();

namespace detail {
// Counts, for each caller's loop, the blocking calls whose result has not yet been handed to it. A
// runtime that goes waits for none to be left, so no result lands on a loop that no longer exists.
void blocking_call_started(const void* loop);
void blocking_call_handed_back(const void* loop);
}  // namespace detail

// Waits until every blocking call started from a coroutine on `loop` has handed its result back,
// the pool's thread done with the loop: an owner of its own io_context calls it before freeing it.
// False when `limit` passed first (the loop must then not be freed).
bool wait_for_blocking_calls_of(const boost::asio::execution_context& loop, std::chrono::milliseconds limit);

// Runs fn on the blocking pool and resumes the caller on its own executor with fn's result.
// An exception thrown by fn is rethrown in the caller.
//
// A blocking call cannot be interrupted: cancelling the caller (TaskHandle::abort) lets the call
// finish and takes effect at the caller's next suspension; the call installs no cancellation handler.
template <class F>
auto spawn_blocking(F fn) -> awaitable<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  constexpr bool kVoid = std::is_void_v<R>;
  using Value = std::conditional_t<kVoid, bool, std::optional<R>>;
  auto initiate = [](auto handler, F f) {
    // The caller's loop keeps work while the call runs, so a draining runtime waits for it.
    auto back = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
    const void* loop = &asio::query(back, asio::execution::context);
    detail::blocking_call_started(loop);
    blocking_pool().post_then([f = std::move(f), handler = std::move(handler), back = std::move(back),
                               loop]() mutable -> BlockingPool::Handback {
      std::exception_ptr error;
      Value value{};
      try {
        if constexpr (kVoid) {
          f();
        } else {
          value.emplace(f());
        }
      } catch (...) {
        error = std::current_exception();
      }
      // What the call captured goes before its caller hears of the result: a capture that was
      // the last owner of a database pool must not close it after a draining runtime (or the
      // process) has stopped waiting for this thread.
      { [[maybe_unused]] F done = std::move(f); }
      return [handler = std::move(handler), back = std::move(back), loop, error, value = std::move(value)]() mutable {
        asio::post(back, [handler = std::move(handler), error, value = std::move(value)]() mutable {
          std::move(handler)(error, std::move(value));
        });
        back = {};
        detail::blocking_call_handed_back(loop);
      };
    });
  };
  auto value = co_await asio::async_initiate<const asio::use_awaitable_t<>, void(std::exception_ptr, Value)>(
      std::move(initiate), asio::use_awaitable, std::move(fn));
  if constexpr (!kVoid) co_return std::move(*value);
}

}  // namespace quorel::runtime
