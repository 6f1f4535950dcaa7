// An asynchronous condition: coroutines wait until a predicate (checked under the condition's mutex) holds.
// The building block of the stop signal, broadcast, channel, mutex, task handle and manual clock.
#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

namespace quorel::runtime {

template <class T = void>
using awaitable = boost::asio::awaitable<T>;

class Condition : public std::enable_shared_from_this<Condition> {
 public:
  static std::shared_ptr<Condition> create() { return std::shared_ptr<Condition>(new Condition()); }

  // Guards the condition's waiter list and, by convention, the owner's data that the predicates read.
  std::mutex& mutex() { return mu_; }

  // Suspends until pred() holds; pred runs with mutex() held and is not asked again once it held. A cancelled wait throws
  // boost::system::system_error with operation_aborted and leaves no trace in the waiter list.
  template <class Pred>
  boost::asio::awaitable<void> wait(Pred pred) {
    for (;;) {
      {
        std::lock_guard lk(mu_);
        if (pred()) co_return;
      }
      // The predicate may act when it holds (a mutex takes itself); once it has held inside the
      // wait, it must not be asked again.
      bool held = false;
      auto [ec] = co_await async_wait_once(pred, held);
      if (ec) throw boost::system::system_error(ec);
      if (held) co_return;
    }
  }

  // Wakes every waiter; each re-checks its predicate.
  void notify_all();

  std::size_t waiter_count() {
    std::lock_guard lk(mu_);
    return entries_.size();
  }

 private:
  // Completes the waiting coroutine on its own executor.
  using Handler = std::move_only_function<void(boost::system::error_code)>;
  struct Entry {
    std::uint64_t id;
    Handler handler;
  };

  Condition() = default;

  static void complete(Handler h, boost::system::error_code ec) { h(ec); }

  void cancel_entry(std::uint64_t id);

  template <class Pred>
  auto async_wait_once(Pred& pred, bool& held) {
    auto token = boost::asio::as_tuple(boost::asio::use_awaitable);
    return boost::asio::async_initiate<decltype(token), void(boost::system::error_code)>(
        [this, &pred, &held](auto handler) {
          auto ex = boost::asio::get_associated_executor(handler);
          auto slot = boost::asio::get_associated_cancellation_slot(handler);
          // The waiter counts as outstanding work of its executor, so an io_context that runs
          // only until its work is done keeps running while someone waits here.
          auto work = boost::asio::prefer(ex, boost::asio::execution::outstanding_work.tracked);
          Handler done = [h = std::move(handler), work](boost::system::error_code ec) mutable {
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
  }

  std::mutex mu_;
  std::list<Entry> entries_;
  std::uint64_t next_id_ = 0;
};

}  // namespace quorel::runtime
