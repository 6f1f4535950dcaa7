#include "runtime/condition.hpp"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace quorel::runtime {

struct Condition::Entry {
  std::uint64_t id;
  // Completes the waiting coroutine on its own executor.
  std::move_only_function<void(boost::system::error_code)> handler;
};

namespace {

void resume_waiter(std::move_only_function<void(boost::system::error_code)> h, boost::system::error_code ec) { h(ec); }

}  // namespace

Condition::Condition() = default;
Condition::~Condition() = default;

std::shared_ptr<Condition> Condition::create() { return std::shared_ptr<Condition>(new Condition()); }

std::size_t Condition::waiter_count() {
  std::lock_guard lk(mu_);
  return entries_.size();
}

awaitable<void> Condition::wait(std::move_only_function<bool()> pred) {
  // One round: completes at once when pred holds (and marks it held), else when notified.
  auto wait_once = [this, &pred](bool& held) {
    auto token = boost::asio::as_tuple(boost::asio::use_awaitable);
    return boost::asio::async_initiate<decltype(token), void(boost::system::error_code)>(
        [this, &pred, &held](auto handler) {
          auto ex = boost::asio::get_associated_executor(handler);
          auto slot = boost::asio::get_associated_cancellation_slot(handler);
          // The waiter counts as outstanding work of its executor, so an io_context that runs
          // only until its work is done keeps running while someone waits here.
          auto work = boost::asio::prefer(ex, boost::asio::execution::outstanding_work.tracked);
          std::move_only_function<void(boost::system::error_code)> done =
              [h = std::move(handler), work](boost::system::error_code ec) mutable {
                boost::asio::post(work, [h = std::move(h), ec]() mutable { std::move(h)(ec); });
              };
          std::unique_lock lk(mu_);
          if (pred()) {
            held = true;
            lk.unlock();
            done({});
            return;
          }
          auto id = ++next_id_;
          if (slot.is_connected()) {
            slot.assign([weak = weak_from_this(), id](boost::asio::cancellation_type) {
              if (auto self = weak.lock()) self->cancel_entry(id);
            });
          }
          entries_.push_back(Entry{id, std::move(done)});
        },
        token);
  };
  for (;;) {
    {
      std::lock_guard lk(mu_);
      if (pred()) co_return;
    }
    // The predicate may act when it holds (a mutex takes itself); once it has held inside the
    // wait, it must not be asked again.
    bool held = false;
    auto [ec] = co_await wait_once(held);
    if (ec) throw boost::system::system_error(ec);
    if (held) co_return;
  }
}

void Condition::notify_all() {
  std::list<Entry> woken;
  {
    std::lock_guard lk(mu_);
    woken.swap(entries_);
  }
  for (auto& e : woken) resume_waiter(std::move(e.handler), {});
}

void Condition::cancel_entry(std::uint64_t id) {
  std::move_only_function<void(boost::system::error_code)> h;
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
  if (h) resume_waiter(std::move(h), boost::asio::error::operation_aborted);
}

}  // namespace quorel::runtime
