// Handles of spawned tasks: abort, join, and the stop-then-abort shutdown of stoppable tasks.
#pragma once

#include "runtime/awaitable.hpp"
#include "runtime/clock.hpp"
#include "runtime/sync.hpp"

#include <chrono>
#include <exception>
#include <memory>
#include <string>

namespace quorel::runtime {

class TaskHandle {
 public:
  TaskHandle() = default;

  // Asks the task to end: the operation it awaits is cancelled and it unwinds.
  void abort() const;
  bool is_finished() const;
  // Waits until the task has ended, by itself or aborted. Cancellable.
  awaitable<void> join() const;
  // The exception the task ended with, if any (cancellation included).
  std::exception_ptr error() const;
  explicit operator bool() const { return static_cast<bool>(s_); }

  struct State;

 private:
  friend TaskHandle spawn(boost::asio::any_io_executor ex, awaitable<void> task);
  std::shared_ptr<State> s_;
};

// Runs the task on its own strand of ex. Dropping the handle does not stop the task.
TaskHandle spawn(boost::asio::any_io_executor ex, awaitable<void> task);

// A background task that listens to a stop signal.
struct StoppableTask {
  StopSignal stop;
  TaskHandle task;
};

// Signals stop, waits up to `grace` for the task to end and otherwise aborts it, logging
// `timeout_warning` at warning level under `log_target`. Answers true when it ended by itself.
awaitable<bool> shutdown_task(StoppableTask& t, Clock& clock, std::chrono::nanoseconds grace,
                              std::string log_target, std::string timeout_warning);

}  // namespace quorel::runtime
