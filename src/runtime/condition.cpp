#include "runtime/condition.hpp"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <unordered_set>
#include <vector>

namespace quorel::runtime {

struct Condition::Entry {
  std::uint64_t id;
  // Completes the waiting coroutine on its own executor.
  std::move_only_function<void(boost::system::error_code)> handler;
  // The execution context of that executor, known only by its address.
  const boost::asio::execution_context* context = nullptr;
};

namespace {

// Every live condition, so a runtime that goes can find the waiters that belong to it.
struct AllConditions {
  std::mutex mu;
  std::unordered_set<Condition*> set;
};
AllConditions& all_conditions() {
  static auto* all = new AllConditions();  // never freed: conditions may outlive static destruction
  return *all;
}

void resume_waiter(std::move_only_function<void(boost::system::error_code)> h, boost::system::error_code ec) { h(ec); }

}  // namespace

Condition::Condition() {
  auto& all = all_conditions();
  std::lock_guard lk(all.mu);
  all.set.insert(this);
}
Condition::~Condition() {
  auto& all = all_conditions();
  std::lock_guard lk(all.mu);
  all.set.erase(this);
}

void destroy_waiters_of(const boost::asio::execution_context& context) {
  std::vector<std::shared_ptr<Condition>> conditions;
  {
    auto& all = all_conditions();
    std::lock_guard lk(all.mu);
    conditions.reserve(all.set.size());
    for (auto* c : all.set) {
      // One that is being destroyed takes its waiters with it.
      if (auto held = c->weak_from_this().lock()) conditions.push_back(std::move(held));
    }
  }
  // Destroying a waiter ends its coroutine, whose locals may wake or free other conditions: no
  // lock is held meanwhile.
  for (auto& c : conditions) {
    std::list<Condition::Entry> gone;
    {
      std::lock_guard lk(c->mu_);
      for (auto it = c->entries_.begin(); it != c->entries_.end();) {
        auto next = std::next(it);
        if (it->context == &context) gone.splice(gone.end(), c->entries_, it);
        it = next;
      }
    }
    gone.clear();
  }
}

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
          // The wake-up may come from another thread. The waiter's hold on its loop's work is let
          // go on the loop itself, inside the posted resumption: let go here, the last of the
          // loop's work could end on this thread while the loop's owner, seeing its run end,
          // already destroys it.
          std::move_only_function<void(boost::system::error_code)> done =
              [h = std::move(handler), work](boost::system::error_code ec) mutable {
                auto plain = boost::asio::prefer(work, boost::asio::execution::outstanding_work.untracked);
                boost::asio::post(plain, [h = std::move(h), ec, held = std::move(work)]() mutable { std::move(h)(ec); });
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
          entries_.push_back(Entry{id, std::move(done), &boost::asio::query(ex, boost::asio::execution::context)});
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
