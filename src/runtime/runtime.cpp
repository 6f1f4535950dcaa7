#include "runtime/runtime.hpp"

#include "runtime/loops.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace quorel::runtime {

namespace {
// The connection loops of one runtime.
struct Loops {
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  std::vector<std::optional<asio::executor_work_guard<asio::io_context::executor_type>>> guards;
  std::vector<std::thread> threads;
  std::atomic<std::size_t> next{0};

  explicit Loops(unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
      contexts.push_back(std::make_unique<asio::io_context>(1));
      guards.emplace_back(contexts.back()->get_executor());
    }
    for (auto& c : contexts) threads.emplace_back([ctx = c.get()] { ctx->run(); });
  }
  void let_run_out() {
    for (auto& g : guards) g.reset();
  }
  bool stopped() const {
    return std::all_of(contexts.begin(), contexts.end(), [](const auto& c) { return c->stopped(); });
  }
  void stop_and_join() {
    let_run_out();
    for (auto& c : contexts) c->stop();
    for (auto& t : threads) {
      if (!t.joinable()) continue;
      // A stop asked from a loop's own thread lets that thread end by itself.
      if (t.get_id() == std::this_thread::get_id()) t.detach();
      else t.join();
    }
    threads.clear();
  }
};

struct Registered {
  unsigned threads = 0;
  bool closed = false;
  std::shared_ptr<Loops> loops;
};

std::mutex& registry_mutex() {
  static std::mutex m;
  return m;
}
std::unordered_map<const asio::io_context*, Registered>& registry() {
  static std::unordered_map<const asio::io_context*, Registered> r;
  return r;
}

std::shared_ptr<Loops> loops_of(const asio::io_context* ctx) {
  std::lock_guard lk(registry_mutex());
  auto it = registry().find(ctx);
  return it == registry().end() ? nullptr : it->second.loops;
}

// Closes the runtime's entry: no loop is started any more; answers the loops that run.
std::shared_ptr<Loops> close_loops(const asio::io_context* ctx) {
  std::lock_guard lk(registry_mutex());
  auto it = registry().find(ctx);
  if (it == registry().end()) return nullptr;
  it->second.closed = true;
  return it->second.loops;
}
}  // namespace

std::optional<asio::any_io_executor> connection_loop(const asio::any_io_executor& executor) {
  const auto* io = executor.target<asio::io_context::executor_type>();
  if (!io) return std::nullopt;
  std::shared_ptr<Loops> loops;
  {
    std::lock_guard lk(registry_mutex());
    auto it = registry().find(&io->context());
    if (it == registry().end() || it->second.closed) return std::nullopt;
    if (!it->second.loops) it->second.loops = std::make_shared<Loops>(it->second.threads);
    loops = it->second.loops;
  }
  const std::size_t i = loops->next.fetch_add(1, std::memory_order_relaxed) % loops->contexts.size();
  return asio::any_io_executor(loops->contexts[i]->get_executor());
}

namespace {
// io_context's service shutdown destroys every handler and coroutine still queued on it; its
// destructor runs it again, which then finds nothing. Reached through a derived class, where the
// base's protected member may be named.
struct PendingAccess : asio::io_context {
  static void destroy(asio::io_context& ctx) {
    auto shutdown = &PendingAccess::shutdown;
    (ctx.*shutdown)();
  }
};

void destroy_pending(asio::io_context& ctx) { PendingAccess::destroy(ctx); }
}  // namespace

Runtime::Runtime(unsigned threads) {
  if (threads == 0) {
    threads = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
  }
  {
    std::lock_guard lk(registry_mutex());
    registry()[&ctx_] = Registered{threads, false, nullptr};
  }
  work_.emplace(ctx_.get_executor());
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) {
    threads_.emplace_back([this] { ctx_.run(); });
  }
}

namespace {
// The count is kept under a lock of its own rather than on the loop: a loop's owner may free it as
// soon as the last call's result is in, and the pool's thread still has the count to lower.
struct BlockingCalls {
  std::mutex m;
  std::condition_variable cv;
  std::unordered_map<const void*, std::size_t> running;  // by the caller's loop
};
BlockingCalls& blocking_calls() {
  static BlockingCalls calls;
  return calls;
}

// Waits until every blocking call has handed its result back. There is no time limit: a result
// handed to a loop that has been freed would corrupt memory, and a call that never ends would hold
// the process's exit anyway, since the pool joins its threads then.
void wait_for_blocking_calls() {
  auto& calls = blocking_calls();
  std::unique_lock l(calls.m);
  calls.cv.wait(l, [&] { return calls.running.empty(); });
}
}  // namespace

namespace detail {
void blocking_call_started(const void* loop) {
  auto& calls = blocking_calls();
  std::lock_guard l(calls.m);
  ++calls.running[loop];
}
void blocking_call_handed_back(const void* loop) {
  auto& calls = blocking_calls();
  std::lock_guard l(calls.m);
  auto it = calls.running.find(loop);
  if (it == calls.running.end() || --it->second != 0) return;
  calls.running.erase(it);
  calls.cv.notify_all();
}
}  // namespace detail

bool wait_for_blocking_calls_of(const asio::execution_context& loop, std::chrono::milliseconds limit) {
  auto& calls = blocking_calls();
  std::unique_lock l(calls.m);
  return calls.cv.wait_for(l, limit, [&] { return !calls.running.contains(&loop); });
}

Runtime::~Runtime() {
  shutdown();
  wait_for_blocking_calls();
  std::shared_ptr<Loops> loops;
  {
    std::lock_guard lk(registry_mutex());
    auto it = registry().find(&ctx_);
    if (it != registry().end()) {
      loops = std::move(it->second.loops);
      registry().erase(it);
    }
  }
  // Coroutines of its loops parked on a condition can no longer be resumed: they go first, so a
  // condition that outlives the runtime holds none of them. What the runtime's own loop left
  // pending (a task asleep, say) is destroyed next, while the connection loops whose strands and
  // sockets it may hold still exist; then the loops' io_contexts end, after the runtime's threads:
  // what a connection left pending is destroyed, not run. The runtime's context itself is freed
  // last, so what the loops' leftovers hold of it stays valid.
  destroy_waiters_of(ctx_);
  if (loops) {
    for (auto& c : loops->contexts) destroy_waiters_of(*c);
  }
  destroy_pending(ctx_);
  loops.reset();
}

void Runtime::shutdown() {
  work_.reset();
  ctx_.stop();
  if (auto loops = close_loops(&ctx_)) loops->stop_and_join();
  for (auto& t : threads_) {
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
  }
  threads_.clear();
}

bool Runtime::drain(std::chrono::milliseconds limit) {
  work_.reset();
  if (auto loops = loops_of(&ctx_)) loops->let_run_out();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto loops_stopped = [this] {
    auto loops = loops_of(&ctx_);
    return !loops || loops->stopped();
  };
  while (!ctx_.stopped() || !loops_stopped()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      shutdown();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  shutdown();
  return true;
}

unsigned blocking_pool_threads() { return std::max(8u, std::thread::hardware_concurrency() * 2); }

BlockingPool::BlockingPool(unsigned threads) {
  for (unsigned i = 0; i < threads; ++i) workers_.push_back(std::make_unique<Worker>());
  for (auto& w : workers_) threads_.emplace_back([this, w = w.get()] { work(*w); });
}

BlockingPool::~BlockingPool() { finish(true); }

void BlockingPool::post(std::move_only_function<void()> job) {
  post_then([job = std::move(job)]() mutable -> Handback {
    job();
    return {};
  });
}

void BlockingPool::post_then(Job job) {
  std::lock_guard l(m_);
  if (idle_.empty()) {
    queued_.push_back(std::move(job));
    return;
  }
  Worker* w = idle_.back();
  idle_.pop_back();
  w->job = std::move(job);
  w->wake.notify_one();
}

std::size_t BlockingPool::idle() {
  std::lock_guard l(m_);
  return idle_.size();
}

void BlockingPool::join() { finish(false); }

void BlockingPool::finish(bool drop_queued) {
  {
    std::lock_guard l(m_);
    stopping_ = true;
    if (drop_queued) queued_.clear();
    for (Worker* w : idle_) w->wake.notify_one();
  }
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
}

void BlockingPool::work(Worker& self) {
  std::unique_lock l(m_);
  bool listed = false;  // on the idle list
  auto unlist = [&] {
    if (listed) std::erase(idle_, &self);
    listed = false;
  };
  for (;;) {
    Job job;
    if (self.job) {
      // Handed over by post_then, which took this thread off the idle list.
      job = std::move(self.job);
      self.job = nullptr;
      listed = false;
    } else if (!queued_.empty()) {
      unlist();
      job = std::move(queued_.front());
      queued_.pop_front();
    } else if (stopping_) {
      unlist();
      return;
    } else {
      if (!listed) idle_.push_back(&self);
      listed = true;
      self.wake.wait(l, [&] { return self.job || stopping_; });
      continue;
    }
    l.unlock();
    Handback handback = job();
    job = nullptr;  // what the job holds goes before the thread is free again
    l.lock();
    if (handback) {
      if (!stopping_ && queued_.empty()) {
        idle_.push_back(&self);
        listed = true;
      }
      l.unlock();
      handback();
      handback = nullptr;
      l.lock();
    }
  }
}

BlockingPool& blocking_pool() {
  static BlockingPool pool(blocking_pool_threads());
  return pool;
}

}  // namespace quorel::runtime
