// Injectable time: the real clock for the program, a manual one for tests of long intervals.
#pragma once

#include "runtime/condition.hpp"

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace quorel::runtime {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point steady_now() const = 0;
  virtual std::chrono::system_clock::time_point system_now() const = 0;
  // Suspends the calling coroutine for d; cancellable.
  virtual awaitable<void> sleep(std::chrono::nanoseconds d) = 0;
};

// The machine's clocks and real timers.
std::shared_ptr<Clock> system_clock();

// The machine's clock shifted by a fixed amount: it reads `start` when made and moves on at the
// real rate; steady time and timers are the machine's. For tests and trials of a given hour.
std::shared_ptr<Clock> shifted_clock(std::chrono::system_clock::time_point start);

// The program's clock: the machine's, or with `start` set (QUOREL_CLOCK_START's text, an RFC 3339
// instant; empty: unset) one shifted to read it now; the reason when the text does not read.
std::expected<std::shared_ptr<Clock>, std::string> program_clock(const std::optional<std::string>& start);

// Time moves only when a test advances it; sleepers whose deadline has come are woken.
class ManualClock : public Clock {
 public:
  ManualClock();
  std::chrono::steady_clock::time_point steady_now() const override;
  std::chrono::system_clock::time_point system_now() const override;
  awaitable<void> sleep(std::chrono::nanoseconds d) override;

  void advance(std::chrono::nanoseconds d);
  void set_system_now(std::chrono::system_clock::time_point t);
  // Coroutines currently asleep on this clock.
  std::size_t sleepers() const;
  // How long until the earliest of them is due (zero or less: due, not yet resumed); nothing
  // when none sleeps. Lets a test tell that a sleep has not run out without waiting for it.
  std::optional<std::chrono::nanoseconds> until_next_wake() const;

 private:
  std::shared_ptr<Condition> cond_ = Condition::create();
  std::chrono::steady_clock::time_point steady_;
  std::chrono::system_clock::time_point system_;
  std::size_t sleepers_ = 0;
  std::multiset<std::chrono::steady_clock::time_point> deadlines_;
};

}  // namespace quorel::runtime
