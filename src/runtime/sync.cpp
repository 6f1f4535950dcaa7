#include "runtime/sync.hpp"

#include <boost/asio/awaitable.hpp>

namespace quorel::runtime {

awaitable<bool> StopReceiver::wait() const {
  auto s = s_;
  co_await s->cond->wait([&] { return s->value || s->closed; });
  std::lock_guard lk(s->cond->mutex());
  co_return s->value;
}

awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  co_await cond_->wait([this] {
    if (locked_) return false;
    locked_ = true;
    return true;
  });
  co_return Guard(this);
}

}  // namespace quorel::runtime
