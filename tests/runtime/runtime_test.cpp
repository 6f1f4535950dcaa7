#include "runtime/clock.hpp"
#include "runtime/loops.hpp"
#include "runtime/runtime.hpp"
#include "runtime/slot.hpp"
#include "runtime/sync.hpp"
#include "runtime/task.hpp"
#include "support/test_support.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <future>
#include <mutex>
#include <vector>

#include <atomic>
#include <thread>

using namespace quorel::runtime;
using namespace std::chrono_literals;

using quorel::test::eventually;
using quorel::test::run_async;

TEST(SpawnBlocking, RunsOffTheCallingThreadAndReturnsOrRethrows) {
  auto caller = std::this_thread::get_id();
  auto worker = run_async([]() -> awaitable<std::thread::id> {
    co_return co_await spawn_blocking([] { return std::this_thread::get_id(); });
  }());
  EXPECT_NE(worker, caller);

  EXPECT_THROW(run_async([]() -> awaitable<int> {
                 co_return co_await spawn_blocking([]() -> int { throw std::runtime_error("boom"); });
               }()),
               std::runtime_error);
}

// An owner of its own loop learns when the blocking calls started on it have all handed their
// results back (the pool's thread done with the loop), whatever other loops' calls are doing.
TEST(SpawnBlocking, AnOwnerWaitsForItsOwnLoopsCallsOnly) {
  boost::asio::io_context mine, other;
  std::promise<void> release_mine, release_other;
  std::shared_future<void> go_mine = release_mine.get_future().share(), go_other = release_other.get_future().share();
  std::atomic<int> results{0};
  auto call = [&](std::shared_future<void> go) -> awaitable<void> {
    auto wait = [go] { go.wait(); };  // named: g++ 12 destroys a temporary of a co_await twice
    co_await spawn_blocking(std::move(wait));
    ++results;
  };
  boost::asio::co_spawn(mine, call(go_mine), boost::asio::detached);
  boost::asio::co_spawn(other, call(go_other), boost::asio::detached);
  mine.poll();
  other.poll();
  // Both calls are running: neither loop is free yet.
  EXPECT_FALSE(wait_for_blocking_calls_of(mine, 20ms));
  EXPECT_FALSE(wait_for_blocking_calls_of(other, 20ms));
  release_mine.set_value();
  EXPECT_TRUE(wait_for_blocking_calls_of(mine, quorel::test::scaled(10s)));
  EXPECT_FALSE(wait_for_blocking_calls_of(other, 20ms));
  mine.run();
  EXPECT_EQ(results.load(), 1);
  release_other.set_value();
  EXPECT_TRUE(wait_for_blocking_calls_of(other, quorel::test::scaled(10s)));
  other.run();
  EXPECT_EQ(results.load(), 2);
}

// The thread that became free last takes the next job, and a job's hand-back runs with its thread
// already free; jobs posted while every thread is busy wait their turn, and join() waits for them.
TEST(BlockingPool, TheLastFreedThreadTakesTheNextJobAndQueuedJobsAllRun) {
  BlockingPool pool(3);
  ASSERT_TRUE(eventually([&] { return pool.idle() == 3; }));
  std::array<std::promise<void>, 3> release;
  std::array<std::promise<std::thread::id>, 3> ran;
  for (int i = 0; i < 3; ++i) {
    pool.post([&, i] {
      ran[i].set_value(std::this_thread::get_id());
      release[i].get_future().wait();
    });
  }
  std::array<std::thread::id, 3> ids;
  for (int i = 0; i < 3; ++i) ids[i] = ran[i].get_future().get();
  ASSERT_EQ(pool.idle(), 0u);
  // Freed in the order 0, 1, 2: the thread of job 2 is the last one free.
  for (int i = 0; i < 3; ++i) {
    release[i].set_value();
    ASSERT_TRUE(eventually([&] { return pool.idle() == static_cast<std::size_t>(i + 1); }));
  }
  for (int round = 0; round < 3; ++round) {
    std::promise<std::thread::id> next;
    pool.post([&] { next.set_value(std::this_thread::get_id()); });
    EXPECT_EQ(next.get_future().get(), ids[2]);
    ASSERT_TRUE(eventually([&] { return pool.idle() == 3; }));
  }

  // A job's hand-back runs with its thread already free: a job posted from it goes to that thread.
  {
    BlockingPool one(2);
    ASSERT_TRUE(eventually([&] { return one.idle() == 2; }));
    std::promise<std::pair<std::thread::id, std::size_t>> handed;
    std::promise<std::thread::id> after;
    std::thread::id worker;
    one.post_then([&]() -> BlockingPool::Handback {
      worker = std::this_thread::get_id();
      return [&] {
        handed.set_value({std::this_thread::get_id(), one.idle()});
        one.post([&] { after.set_value(std::this_thread::get_id()); });
      };
    });
    auto [where, idle_then] = handed.get_future().get();
    EXPECT_EQ(where, worker);
    EXPECT_EQ(idle_then, 2u);
    EXPECT_EQ(after.get_future().get(), worker);
  }

  std::promise<void> hold;
  auto held = hold.get_future().share();
  std::vector<int> order;
  std::mutex order_mutex;
  for (int i = 0; i < 3; ++i) pool.post([held] { held.wait(); });
  for (int i = 0; i < 5; ++i) {
    pool.post([&, i] {
      std::lock_guard l(order_mutex);
      order.push_back(i);
    });
  }
  hold.set_value();
  pool.join();
  std::sort(order.begin(), order.end());
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(StopSignal, WakesWaitersAndReportsClosing) {
  {
    StopSignal tx;
    auto rx = tx.subscribe();
    EXPECT_FALSE(rx.is_stopped());
    Runtime rt(2);
    std::atomic<int> woke{-1};
    spawn(rt.executor(), [](StopReceiver r, std::atomic<int>& w) -> awaitable<void> {
      w = (co_await r.wait()) ? 1 : 0;
    }(rx, woke));
    EXPECT_TRUE(tx.signal());
    EXPECT_TRUE(eventually([&] { return woke == 1; }));
    EXPECT_TRUE(rx.is_stopped());
  }
  {
    // A signal whose receivers are all gone sends nothing.
    StopSignal tx;
    { auto rx = tx.subscribe(); }
    EXPECT_FALSE(tx.signal());
  }
  {
    // Dropping the sender without signalling tells the waiter it was closed, not stopped.
    auto tx = std::make_unique<StopSignal>();
    auto rx = tx->subscribe();
    Runtime rt(1);
    std::atomic<int> woke{-1};
    spawn(rt.executor(), [](StopReceiver r, std::atomic<int>& w) -> awaitable<void> {
      w = (co_await r.wait()) ? 1 : 0;
    }(rx, woke));
    tx.reset();
    EXPECT_TRUE(eventually([&] { return woke == 0; }));
  }
}

TEST(Broadcast, LaggingReceiverLosesOldestAndLearnsHowMany) {
  BroadcastSender<int> tx(4);
  EXPECT_EQ(tx.send(0), 0u) << "no receiver: the value is dropped";
  auto slow = tx.subscribe();
  auto fast = tx.subscribe();
  for (int i = 1; i <= 10; ++i) {
    EXPECT_EQ(tx.send(i), 2u);
    auto v = fast.try_recv();
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(*v, i);
  }
  auto lag = slow.try_recv();
  ASSERT_FALSE(lag.has_value());
  EXPECT_EQ(lag.error(), (RecvError{RecvError::Kind::lagged, 6}));
  for (int want = 7; want <= 10; ++want) {
    auto v = slow.try_recv();
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(*v, want);
  }
  EXPECT_EQ(slow.try_recv().error().kind, RecvError::Kind::empty);
}

TEST(Broadcast, AsyncReceiveAndClose) {
  auto result = run_async([]() -> awaitable<std::vector<int>> {
    auto tx = std::make_unique<BroadcastSender<int>>(8);
    auto rx = tx->subscribe();
    auto ex = co_await boost::asio::this_coro::executor;
    boost::asio::co_spawn(ex, [](std::unique_ptr<BroadcastSender<int>> s) -> awaitable<void> {
      boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, 10ms);
      co_await t.async_wait(boost::asio::use_awaitable);
      s->send(1);
      s->send(2);
      s.reset();  // closes
    }(std::move(tx)), boost::asio::detached);
    std::vector<int> got;
    for (;;) {
      auto v = co_await rx.recv();
      if (!v) {
        got.push_back(v.error().kind == RecvError::Kind::closed ? -1 : -2);
        break;
      }
      got.push_back(*v);
    }
    co_return got;
  }());
  EXPECT_EQ(result, (std::vector<int>{1, 2, -1}));
}

TEST(Channel, DeliversInOrderAndReportsBothEndsClosing) {
  auto [tx, rx] = unbounded_channel<int>();
  EXPECT_TRUE(tx.send(1));
  EXPECT_TRUE(tx.send(2));
  auto got = run_async([](Receiver<int> r, Sender<int> s) -> awaitable<std::vector<int>> {
    std::vector<int> out;
    out.push_back(*co_await r.recv());
    out.push_back(*co_await r.recv());
    { auto gone = std::move(s); }
    out.push_back((co_await r.recv()).has_value() ? 1 : 0);
    co_return out;
  }(std::move(rx), std::move(tx)));
  EXPECT_EQ(got, (std::vector<int>{1, 2, 0}));

  auto [tx2, rx2] = unbounded_channel<int>();
  { auto gone = std::move(rx2); }
  EXPECT_TRUE(tx2.is_closed());
  EXPECT_FALSE(tx2.send(3));
}

awaitable<void> send_then_mark(Sender<int>& s, int v, std::atomic<bool>& sent) {
  sent = co_await s.send_waiting(v);
}
awaitable<void> close_after(Receiver<int> r, std::chrono::milliseconds d) {
  boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, d);
  co_await t.async_wait(boost::asio::use_awaitable);
  r.close();
}

TEST(Channel, BoundedRefusesWhenFullAndWaitingSendersGetRoom) {
  auto [tx, rx] = bounded_channel<int>(2);
  EXPECT_TRUE(tx.send(1));
  EXPECT_TRUE(tx.send(2));
  EXPECT_TRUE(tx.is_full());
  EXPECT_FALSE(tx.send(3)) << "full: refused, not queued";
  auto got = run_async([](Receiver<int> r, Sender<int> s) -> awaitable<std::vector<int>> {
    auto ex = co_await boost::asio::this_coro::executor;
    std::atomic<bool> sent{false};
    // A waiting sender resumes once a value was taken.
    boost::asio::co_spawn(ex, send_then_mark(s, 4, sent), boost::asio::detached);
    boost::asio::steady_timer t(ex, 20ms);
    co_await t.async_wait(boost::asio::use_awaitable);
    std::vector<int> out;
    out.push_back(sent ? 1 : 0);
    out.push_back(*r.try_recv());
    for (int i = 0; i < 100 && !sent; ++i) {
      t.expires_after(2ms);
      co_await t.async_wait(boost::asio::use_awaitable);
    }
    out.push_back(sent ? 1 : 0);
    out.push_back(*r.try_recv());
    out.push_back(*r.try_recv());
    co_return out;
  }(std::move(rx), tx));
  EXPECT_EQ(got, (std::vector<int>{0, 1, 1, 2, 4}));
  // A sender waiting on a receiver that goes away is let go.
  auto [tx2, rx2] = bounded_channel<int>(1);
  EXPECT_TRUE(tx2.send(1));
  auto released = run_async([](Sender<int> s, Receiver<int> r) -> awaitable<bool> {
    auto ex = co_await boost::asio::this_coro::executor;
    boost::asio::co_spawn(ex, close_after(std::move(r), 10ms), boost::asio::detached);
    co_return co_await s.send_waiting(2);
  }(tx2, std::move(rx2)));
  EXPECT_FALSE(released);
}

TEST(AsyncMutex, ExcludesAndSurvivesACancelledWaiter) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto clock = std::make_shared<ManualClock>();
  AsyncMutex m;
  auto outcome = run_async([](AsyncMutex& m, std::shared_ptr<ManualClock> clock) -> awaitable<std::string> {
    auto held = co_await m.lock();
    // A waiter that gives up (its sleep wins the race) must leave no trace.
    auto ex = co_await boost::asio::this_coro::executor;
    boost::asio::co_spawn(ex, [](std::shared_ptr<ManualClock> c) -> awaitable<void> {
      while (c->sleepers() == 0) {
        boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, 1ms);
        co_await t.async_wait(boost::asio::use_awaitable);
      }
      c->advance(1s);
    }(clock), boost::asio::detached);
    auto r = co_await (m.lock() || clock->sleep(1s));
    if (r.index() != 1) co_return "waiter got the lock while it was held";
    if (!m.is_locked()) co_return "lost the held lock";
    held.unlock();
    auto again = co_await m.lock();
    if (m.try_lock()) co_return "try_lock succeeded while held";
    co_return "ok";
  }(m, clock));
  EXPECT_EQ(outcome, "ok");
  EXPECT_FALSE(m.is_locked());
}

TEST(TaskHandle, AbortEndsATaskWaitingForever) {
  Runtime rt(2);
  auto [tx, rx] = unbounded_channel<int>();
  std::atomic<bool> unwound{false};
  auto h = spawn(rt.executor(), [](Receiver<int> r, std::atomic<bool>& u) -> awaitable<void> {
    struct Mark {
      std::atomic<bool>& u;
      ~Mark() { u = true; }
    } mark{u};
    co_await r.recv();
  }(std::move(rx), unwound));
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(h.is_finished());
  h.abort();
  EXPECT_TRUE(eventually([&] { return h.is_finished(); }));
  EXPECT_TRUE(unwound);
  EXPECT_TRUE(h.error() != nullptr) << "an aborted task ends with the cancellation";
}

TEST(ShutdownTask, GracefulStopOrAbortAfterGrace) {
  Runtime rt(2);
  auto clock = std::make_shared<ManualClock>();

  // Honours the stop signal: ends by itself.
  StoppableTask good;
  good.task = spawn(rt.executor(), [](StopReceiver r) -> awaitable<void> { co_await r.wait(); }(good.stop.subscribe()));
  auto graceful = run_async(shutdown_task(good, *clock, 5s, "t", "timed out"));
  EXPECT_TRUE(graceful);

  // Ignores it: aborted once the 5 s of the manual clock have passed.
  StoppableTask stubborn;
  auto [tx, rx] = unbounded_channel<int>();
  stubborn.task = spawn(rt.executor(), [](Receiver<int> r, StopReceiver) -> awaitable<void> {
    co_await r.recv();
  }(std::move(rx), stubborn.stop.subscribe()));
  std::thread advancer([&] {
    eventually([&] { return clock->sleepers() > 0; });
    clock->advance(4s);
    EXPECT_EQ(clock->until_next_wake(), std::chrono::nanoseconds(1s)) << "the grace has not run out";
    EXPECT_FALSE(stubborn.task.is_finished()) << "aborted before the grace ran out";
    clock->advance(1s);
  });
  auto ended_by_itself = run_async(shutdown_task(stubborn, *clock, 5s, "t", "timed out"));
  advancer.join();
  EXPECT_FALSE(ended_by_itself);
  EXPECT_TRUE(stubborn.task.is_finished());
}

TEST(Slot, ReplaceAndTakeHandBackTheOldValue) {
  Slot<std::string> s;
  EXPECT_FALSE(s.get());
  EXPECT_FALSE(s.replace("a"));
  EXPECT_EQ(*s.replace("b"), "a");
  EXPECT_EQ(*s.take(), "b");
  EXPECT_FALSE(s.has_value());
}

TEST(Condition, AWaiterKeepsItsIoContextRunning) {
  // The waiter's own io_context has nothing else to do; it must not return before the wake-up.
  StopSignal tx;
  auto rx = tx.subscribe();
  std::thread later([&] {
    std::this_thread::sleep_for(50ms);
    tx.signal();
  });
  auto stopped = run_async([](StopReceiver r) -> awaitable<bool> { co_return co_await r.wait(); }(rx));
  later.join();
  EXPECT_TRUE(stopped);
}

TEST(AsyncMutex, ContendedFromSeveralThreadsNeverLosesTheLock) {
  // A waiter that takes the lock inside its wait must not ask for it a second time (it would
  // then wait for itself). Four threads with their own io_context hammer one mutex.
  AsyncMutex m;
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  auto worker = [](AsyncMutex& m, std::atomic<int>& inside, std::atomic<bool>& overlap) -> awaitable<void> {
    for (int i = 0; i < 2000; ++i) {
      auto g = co_await m.lock();
      if (++inside != 1) overlap = true;
      co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
      --inside;
    }
  };
  std::vector<std::thread> threads;
  std::atomic<int> finished{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      try {
        run_async(worker(m, inside, overlap), 30s);
        ++finished;
      } catch (const std::exception&) {
        // a waiter that never got the lock: counted as not finished
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(finished, 4);
  EXPECT_FALSE(overlap);
  EXPECT_FALSE(m.is_locked());
}

TEST(TaskHandle, AbortDuringABlockingCallTakesEffectAfterIt) {
  Runtime rt(2);
  std::atomic<bool> after_call{false}, after_next_wait{false};
  // The blocking call says when it runs and ends only when told: the abort lands inside it.
  std::promise<void> in_call;
  std::promise<void> release;
  auto released = release.get_future().share();
  auto body = [](std::atomic<bool>& a, std::atomic<bool>& b, std::promise<void>& in,
                 std::shared_future<void> go) -> awaitable<void> {
    auto job = [&in, go] {
      in.set_value();
      go.wait();
    };
    co_await spawn_blocking(std::move(job));
    a = true;
    boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, 1ms);
    co_await t.async_wait(boost::asio::use_awaitable);
    b = true;
  };
  auto h = spawn(rt.executor(), body(after_call, after_next_wait, in_call, released));
  in_call.get_future().wait();
  h.abort();
  EXPECT_FALSE(h.is_finished()) << "the blocking call is still running";
  release.set_value();
  ASSERT_TRUE(eventually([&] { return h.is_finished(); }));
  EXPECT_TRUE(after_call) << "the blocking call itself cannot be interrupted";
  EXPECT_FALSE(after_next_wait) << "the abort must end the task at its next suspension";
  EXPECT_TRUE(h.error() != nullptr);
}

// A task still asleep on the runtime's loop when the runtime ends may hold a strand of one of its
// connection loops (a viewer's socket, say): it is destroyed while that loop still exists.
TEST(RuntimeEnd, PendingTaskHoldingAConnectionLoopStrandIsDestroyedFirst) {
  auto rt = std::make_unique<Runtime>(2);
  auto loop = connection_loop(rt->executor());
  ASSERT_TRUE(loop);
  auto held = std::make_shared<std::atomic<bool>>(false);
  struct Guard {
    std::shared_ptr<std::atomic<bool>> flag;
    ~Guard() {
      if (flag) flag->store(true);
    }
  };
  auto sleeper = [](boost::asio::strand<boost::asio::any_io_executor> strand,
                    [[maybe_unused]] Guard guard) -> boost::asio::awaitable<void> {
    boost::asio::steady_timer timer(strand, std::chrono::hours(1));
    co_await timer.async_wait(boost::asio::use_awaitable);
  };
  spawn(rt->executor(), sleeper(boost::asio::make_strand(*loop), Guard{held}));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  rt.reset();  // under the address sanitizer a freed loop would be reported here
  EXPECT_TRUE(held->load());
}

// A blocking call may outlast the runtime's loops (a slow peer, a busy disk): the runtime waits for
// its result to be handed back, then destroys the caller that waits for it instead of resuming it.
TEST(RuntimeEnd, WaitsForABlockingCallAndDestroysItsCaller) {
  struct State {
    std::promise<void> in_call, release;
    std::shared_future<void> go = release.get_future().share();
    std::atomic<bool> destroyed{false}, resumed{false};
  } state;
  struct Guard {
    State* s;
    ~Guard() { s->destroyed = true; }
  };
  auto caller = [](State* s) -> awaitable<void> {
    Guard guard{s};
    co_await spawn_blocking([s] {
      s->in_call.set_value();
      s->go.wait();
      return 7;
    });
    s->resumed = true;
  };
  auto rt = std::make_unique<Runtime>(2);
  Runtime* raw = rt.get();
  spawn(rt->executor(), caller(&state));
  state.in_call.get_future().wait();
  std::atomic<bool> ended{false};
  std::thread ender([&] {
    rt.reset();
    ended = true;
  });
  // The loop stops first; the runtime itself stays until the call has handed its result back.
  ASSERT_TRUE(eventually([&] { return raw->context().stopped(); }));
  EXPECT_FALSE(ended.load());
  state.release.set_value();
  ender.join();
  EXPECT_TRUE(state.destroyed.load());
  EXPECT_FALSE(state.resumed.load());
}

// Tasks parked on a broadcast, a channel or a stop signal whose sending end outlives the runtime
// (a field of the program's state, say) can no longer be resumed once the runtime ends: they are
// destroyed with it, on its own loop and on its connection loops alike, and the ends dropped
// later reach no freed loop. A task of another runtime parked on the same broadcast stays.
TEST(RuntimeEnd, TasksParkedOnWhatOutlivesTheRuntimeGoWithIt) {
  // Each parked task holds a copy; only the test's own is left once they are gone.
  auto held = std::make_shared<int>(0);
  auto events = std::make_unique<BroadcastSender<int>>(8);
  auto [tx, rx] = unbounded_channel<int>();
  auto stop = std::make_unique<StopSignal>();
  auto other = std::make_unique<Runtime>(1);
  auto got_by_other = std::make_shared<std::promise<int>>();
  {
    auto rt = std::make_unique<Runtime>(2);
    auto loop = connection_loop(rt->executor());
    ASSERT_TRUE(loop);
    spawn(rt->executor(), [](BroadcastReceiver<int> r, std::shared_ptr<int>) -> awaitable<void> {
      co_await r.recv();
    }(events->subscribe(), held));
    spawn(rt->executor(), [](Receiver<int> r, std::shared_ptr<int>) -> awaitable<void> {
      co_await r.recv();
    }(std::move(rx), held));
    boost::asio::co_spawn(*loop, [](StopReceiver r, std::shared_ptr<int>) -> awaitable<void> {
      co_await r.wait();
    }(stop->subscribe(), held), boost::asio::detached);
    spawn(other->executor(), [](BroadcastReceiver<int> r, std::shared_ptr<std::promise<int>> p) -> awaitable<void> {
      auto v = co_await r.recv();
      p->set_value(v ? *v : -1);
    }(events->subscribe(), got_by_other));
    ASSERT_TRUE(eventually([&] { return events->receiver_count() == 2 && stop->receiver_count() == 1; }));
    std::this_thread::sleep_for(50ms);  // each task reaches its wait
    EXPECT_EQ(held.use_count(), 4);
    rt.reset();
    EXPECT_EQ(held.use_count(), 1);
  }
  // Under the address sanitizer a wake-up posted to the freed loops would be reported here.
  stop.reset();
  { auto dropped = std::move(tx); }
  events->send(5);
  auto got = got_by_other->get_future();
  ASSERT_EQ(got.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(got.get(), 5);
  events.reset();
}

// The program's clock of QUOREL_CLOCK_START: it reads the given instant when made and moves on at
// the machine's rate from there, whatever the hour the machine keeps; steady time is the machine's.
TEST(ProgramClock, StartsAtTheGivenInstantAndRunsOnAtTheRealRate) {
  using namespace std::chrono;
  const struct {
    const char* text;
    system_clock::time_point start;
  } cases[] = {
      {"2026-12-31T23:59:00+03:00", sys_days{year{2026} / 12 / 31} + hours(20) + minutes(59)},
      {"2026-12-31T00:05:00+03:00", sys_days{year{2026} / 12 / 30} + hours(21) + minutes(5)},
      {"2027-01-01T00:00:00.250Z", sys_days{year{2027} / 1 / 1} + milliseconds(250)},
      {"1999-06-15t08:30:00-05:30", sys_days{year{1999} / 6 / 15} + hours(14)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto machine_before = system_clock::now();
    const auto steady_before = steady_clock::now();
    auto clock = program_clock(std::string(c.text));
    ASSERT_TRUE(clock) << clock.error();
    const auto read = (*clock)->system_now();
    const auto steady = (*clock)->steady_now();
    const auto machine_after = system_clock::now();
    // No earlier than the start, and no further on than the machine moved meanwhile.
    EXPECT_GE(read, c.start);
    EXPECT_LE(read - c.start, machine_after - machine_before);
    EXPECT_GE(steady, steady_before);
    EXPECT_LE(steady, steady_clock::now());
  }
}

TEST(ProgramClock, IsTheMachinesWhenUnsetAndRefusesWhatIsNoInstant) {
  EXPECT_EQ(program_clock(std::nullopt).value(), system_clock());
  EXPECT_EQ(program_clock(std::string()).value(), system_clock());
  for (const char* bad : {"2026-12-31 23:59", "2026-12-31T23:59:00", "2026-02-30T10:00:00+03:00", "yarın", "23:59"}) {
    auto clock = program_clock(std::string(bad));
    ASSERT_FALSE(clock) << bad;
    EXPECT_EQ(clock.error().rfind("QUOREL_CLOCK_START is not an RFC 3339 instant (", 0), 0u) << clock.error();
    EXPECT_TRUE(clock.error().ends_with(std::string("): ") + bad)) << clock.error();
  }
}
