#include "runtime/condition.hpp"

namespace quorel::runtime {

void Condition::notify_all() {
  std::list<Entry> woken;
  {
    std::lock_guard lk(mu_);
    woken.swap(entries_);
  }
  for (auto& e : woken) complete(std::move(e.handler), {});
}

void Condition::cancel_entry(std::uint64_t id) {
  Handler h;
  {
    std::lock_guard lk(mu_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->id == id) {
        h = std::move(it->handler);
        entries_.erase(it);
        break;
      }
    }
  }
  if (h) complete(std::move(h), boost::asio::error::operation_aborted);
}

}  // namespace quorel::runtime
