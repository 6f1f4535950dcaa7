#include "runtime/runtime.hpp"

#include <algorithm>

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

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  work_.reset();
  ctx_.stop();
  for (auto& t : threads_) {
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
  }
  threads_.clear();
}

unsigned blocking_pool_threads() { return std::max(8u, std::thread::hardware_concurrency() * 2); }

asio::thread_pool& blocking_pool() {
  static asio::thread_pool pool(blocking_pool_threads());
  return pool;
}

}  // namespace quorel::runtime
