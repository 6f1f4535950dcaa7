#include "runtime/runtime.hpp"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace quorel::runtime {

Runtime::Runtime(unsigned threads) {
  if (threads == 0) {
    threads = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
  }
  work_.emplace(ctx_.get_executor());
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) {
    threads_.emplace_back([this] { ctx_.run(); });
  }
}

namespace {
// Waits until every thread of the blocking pool has finished what it was running, or the limit
// passes. A blocking job hands its result back to the runtime and only then lets go of the
// runtime's executor; the runtime's loop must outlive that last step.
void quiesce_blocking_pool(std::chrono::milliseconds limit) {
  struct Barrier {
    std::mutex m;
    std::condition_variable cv;
    unsigned arrived = 0;
    bool released = false;
  };
  auto b = std::make_shared<Barrier>();
  const unsigned n = blocking_pool_threads();
  for (unsigned i = 0; i < n; ++i) {
    asio::post(blocking_pool(), [b, n] {
      std::unique_lock l(b->m);
      ++b->arrived;
      b->cv.notify_all();
      b->cv.wait(l, [&] { return b->arrived >= n || b->released; });
    });
  }
  std::unique_lock l(b->m);
  b->cv.wait_for(l, limit, [&] { return b->arrived >= n; });
  b->released = true;
  b->cv.notify_all();
}
}  // namespace

Runtime::~Runtime() {
  shutdown();
  quiesce_blocking_pool(std::chrono::seconds(2));
}

void Runtime::shutdown() {
  work_.reset();
  ctx_.stop();
  for (auto& t : threads_) {
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
  }
  threads_.clear();
}

bool Runtime::drain(std::chrono::milliseconds limit) {
  work_.reset();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ctx_.stopped()) {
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

asio::thread_pool& blocking_pool() {
  static asio::thread_pool pool(blocking_pool_threads());
  return pool;
}

}  // namespace quorel::runtime
