// An asynchronous condition: coroutines wait until a predicate (checked under the condition's mutex) holds.
// The building block of the stop signal, broadcast, channel, mutex, task handle and manual clock.
#pragma once

#include "runtime/awaitable.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

namespace boost::asio {
class execution_context;
}

namespace quorel::runtime {

class Condition : public std::enable_shared_from_this<Condition> {
 public:
  static std::shared_ptr<Condition> create();
  ~Condition();

  // Guards the condition's waiter list and, by convention, the owner's data that the predicates read.
  std::mutex& mutex() { return mu_; }

  // Suspends until pred() holds; pred runs with mutex() held and is not asked again once it held. A cancelled wait throws
  // boost::system::system_error with operation_aborted and leaves no trace in the waiter list.
  awaitable<void> wait(std::move_only_function<bool()> pred);

  // Wakes every waiter; each re-checks its predicate.
  void notify_all();

  std::size_t waiter_count();

 private:
  // A waiting coroutine and how to resume it (condition.cpp: its type names Asio's error code).
  struct Entry;

  Condition();

  void cancel_entry(std::uint64_t id);

  friend void destroy_waiters_of(const boost::asio::execution_context& context);

  std::mutex mu_;
  std::list<Entry> entries_;
  std::uint64_t next_id_ = 0;
};

// Destroys, without resuming them, the coroutines of `context` that wait on any condition. A
// runtime that goes calls it once its threads have ended: nothing can resume those waiters any
// more, and each would otherwise keep its coroutine (and what it holds of the runtime) alive in a
// condition that may outlive the runtime.
void destroy_waiters_of(const boost::asio::execution_context& context);

}  // namespace quorel::runtime
