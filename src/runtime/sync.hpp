// Stop signals, the broadcast channel, the unbounded channel and the asynchronous mutex.
#pragma once

#include "runtime/condition.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <utility>

namespace quorel::runtime {

namespace detail {
// R, spelled so that it depends on T. The member coroutines of the class templates below return
// awaitable<dependent_t<T, ...>>: a return type that depends on the template parameter is checked
// where the member is used, in a unit that has Asio's coroutine definitions, and not here, where
// the awaitable is only declared (runtime/awaitable.hpp).
template <class T, class R>
struct Dependent {
  using type = R;
};
template <class T, class R>
using dependent_t = typename Dependent<T, R>::type;

// A receiver counted on its channel's state, and no longer counted; a moved-from receiver holds
// no state and counts for nothing.
template <class State>
void attach_receiver(const std::shared_ptr<State>& s) {
  if (!s) return;
  std::lock_guard lk(s->cond->mutex());
  ++s->receivers;
}
template <class State>
void detach_receiver(const std::shared_ptr<State>& s) {
  if (!s) return;
  std::lock_guard lk(s->cond->mutex());
  --s->receivers;
}
}  // namespace detail

// ---- Stop signal: a watch of one bool -------------------------------------------------------

namespace detail {
struct StopState {
  std::shared_ptr<Condition> cond = Condition::create();
  bool value = false;
  bool closed = false;
  std::size_t receivers = 0;
};
}  // namespace detail

class StopReceiver {
 public:
  StopReceiver(const StopReceiver& o) : s_(o.s_) { attach(); }
  StopReceiver(StopReceiver&& o) noexcept : s_(std::move(o.s_)) {}
  StopReceiver& operator=(StopReceiver o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~StopReceiver() { detach(); }

  bool is_stopped() const {
    std::lock_guard lk(s_->cond->mutex());
    return s_->value;
  }
  // Completes with true once stop is signalled, or with false when the sender is dropped without it.
  awaitable<bool> wait() const;

 private:
  friend class StopSignal;
  explicit StopReceiver(std::shared_ptr<detail::StopState> s) : s_(std::move(s)) { attach(); }
  void attach() { detail::attach_receiver(s_); }
  void detach() { detail::detach_receiver(s_); }
  std::shared_ptr<detail::StopState> s_;
};

// The sending end. Move-only; dropping it closes the channel for late receivers.
class StopSignal {
 public:
  StopSignal() : s_(std::make_shared<detail::StopState>()) {}
  StopSignal(StopSignal&&) noexcept = default;
  StopSignal& operator=(StopSignal&& o) noexcept {
    if (this != &o) {
      close();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;
  ~StopSignal() { close(); }

  StopReceiver subscribe() const { return StopReceiver(s_); }

  // Sets the value to true and wakes every receiver. Sends nothing and answers false when no
  // receiver exists any more.
  bool signal() {
    {
      std::lock_guard lk(s_->cond->mutex());
      if (s_->receivers == 0) return false;
      s_->value = true;
    }
    s_->cond->notify_all();
    return true;
  }

  std::size_t receiver_count() const {
    std::lock_guard lk(s_->cond->mutex());
    return s_->receivers;
  }

 private:
  void close() {
    if (!s_) return;
    {
      std::lock_guard lk(s_->cond->mutex());
      s_->closed = true;
    }
    s_->cond->notify_all();
    s_.reset();
  }
  std::shared_ptr<detail::StopState> s_;
};

// ---- Broadcast: fixed capacity, every receiver sees every value sent after it subscribed ------

struct RecvError {
  enum class Kind { lagged, closed, empty };
  Kind kind;
  std::uint64_t missed = 0;  // with lagged: how many values this receiver lost
  bool operator==(const RecvError&) const = default;
};

namespace detail {
// A sender's hold on a channel's state: each copy counts as a sender, and the last one gone wakes
// the receivers so that they see the end.
template <class State>
class SenderHold {
 public:
  explicit SenderHold(std::shared_ptr<State> s) : s_(std::move(s)) { s_->senders = 1; }
  SenderHold(const SenderHold& o) : s_(o.s_) {
    std::lock_guard lk(s_->cond->mutex());
    ++s_->senders;
  }
  SenderHold(SenderHold&& o) noexcept : s_(std::move(o.s_)) {}
  SenderHold& operator=(SenderHold o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~SenderHold() {
    if (!s_) return;
    bool last;
    {
      std::lock_guard lk(s_->cond->mutex());
      last = --s_->senders == 0;
    }
    if (last) s_->cond->notify_all();
  }

 protected:
  std::shared_ptr<State> s_;
};

template <class T>
struct BroadcastState {
  explicit BroadcastState(std::size_t cap) : capacity(cap) {}
  std::shared_ptr<Condition> cond = Condition::create();
  std::size_t capacity;
  std::deque<T> buffer;
  std::uint64_t head = 0;  // sequence number of buffer.front()
  std::size_t senders = 0;
  std::size_t receivers = 0;
  std::uint64_t tail() const { return head + buffer.size(); }
};
}  // namespace detail

template <class T>
class BroadcastReceiver;

template <class T>
class BroadcastSender : detail::SenderHold<detail::BroadcastState<T>> {
  using Hold = detail::SenderHold<detail::BroadcastState<T>>;
  using Hold::s_;

 public:
  explicit BroadcastSender(std::size_t capacity)
      : Hold(std::make_shared<detail::BroadcastState<T>>(capacity == 0 ? 1 : capacity)) {}

  // Answers the number of receivers the value went to; 0 means nobody subscribes and the value
  // was dropped. When the buffer is full the oldest value gives way.
  std::size_t send(T value) const {
    std::size_t n;
    {
      std::lock_guard lk(s_->cond->mutex());
      n = s_->receivers;
      if (n == 0) return 0;
      if (s_->buffer.size() == s_->capacity) {
        s_->buffer.pop_front();
        ++s_->head;
      }
      s_->buffer.push_back(std::move(value));
    }
    s_->cond->notify_all();
    return n;
  }

  // A new receiver sees only the values sent from now on.
  BroadcastReceiver<T> subscribe() const { return BroadcastReceiver<T>(s_); }

  std::size_t receiver_count() const {
    std::lock_guard lk(s_->cond->mutex());
    return s_->receivers;
  }
};

template <class T>
class BroadcastReceiver {
 public:
  BroadcastReceiver(BroadcastReceiver&& o) noexcept : s_(std::move(o.s_)), next_(o.next_) {}
  BroadcastReceiver& operator=(BroadcastReceiver&& o) noexcept {
    if (this != &o) {
      release();
      s_ = std::move(o.s_);
      next_ = o.next_;
    }
    return *this;
  }
  BroadcastReceiver(const BroadcastReceiver&) = delete;
  BroadcastReceiver& operator=(const BroadcastReceiver&) = delete;
  ~BroadcastReceiver() { release(); }

  // The next value; lagged (with the count lost) when the sender overwrote values this receiver
  // had not read, after which it goes on from the oldest value still kept; closed when every
  // sender is gone and nothing is left.
  awaitable<std::expected<T, RecvError>> recv() {
    auto s = s_;
    co_await s->cond->wait([&] { return next_ < s->tail() || s->senders == 0; });
    co_return try_recv();
  }

  // Waits until recv would answer at once (a value, a lag or the end) without taking anything,
  // so a caller can wait on several sources and lose nothing to the ones it did not pick.
  awaitable<detail::dependent_t<T, void>> ready() {
    auto s = s_;
    co_await s->cond->wait([&] { return next_ < s->tail() || s->senders == 0; });
  }

  std::expected<T, RecvError> try_recv() {
    std::lock_guard lk(s_->cond->mutex());
    if (next_ < s_->head) {
      auto missed = s_->head - next_;
      next_ = s_->head;
      return std::unexpected(RecvError{RecvError::Kind::lagged, missed});
    }
    if (next_ < s_->tail()) {
      return s_->buffer[static_cast<std::size_t>(next_++ - s_->head)];
    }
    if (s_->senders == 0) return std::unexpected(RecvError{RecvError::Kind::closed});
    return std::unexpected(RecvError{RecvError::Kind::empty});
  }

 private:
  friend class BroadcastSender<T>;
  explicit BroadcastReceiver(std::shared_ptr<detail::BroadcastState<T>> s) : s_(std::move(s)) {
    std::lock_guard lk(s_->cond->mutex());
    ++s_->receivers;
    next_ = s_->tail();
  }
  void release() { detail::detach_receiver(s_); }
  std::shared_ptr<detail::BroadcastState<T>> s_;
  std::uint64_t next_ = 0;
};

// ---- Multi-producer channel, unbounded or bounded ---------------------------------------------

namespace detail {
template <class T>
struct ChannelState {
  std::shared_ptr<Condition> cond = Condition::create();
  std::deque<T> queue;
  std::size_t senders = 0;
  std::size_t capacity = 0;  // 0: unbounded
  bool receiver_alive = true;
};
}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender : detail::SenderHold<detail::ChannelState<T>> {
  using Hold = detail::SenderHold<detail::ChannelState<T>>;
  using Hold::s_;

 public:
  // Queues the value; false (value dropped) when the receiver is gone or a bounded channel is
  // full. Never waits.
  bool send(T value) const {
    {
      std::lock_guard lk(s_->cond->mutex());
      if (!s_->receiver_alive) return false;
      if (s_->capacity != 0 && s_->queue.size() >= s_->capacity) return false;
      s_->queue.push_back(std::move(value));
    }
    s_->cond->notify_all();
    return true;
  }
  // Queues the value once a bounded channel has room; false when the receiver is gone.
  awaitable<detail::dependent_t<T, bool>> send_waiting(T value) const {
    auto s = s_;
    co_await s->cond->wait([&] { return !s->receiver_alive || s->capacity == 0 || s->queue.size() < s->capacity; });
    co_return send(std::move(value));
  }
  bool is_closed() const {
    std::lock_guard lk(s_->cond->mutex());
    return !s_->receiver_alive;
  }
  // A bounded channel holding as many values as it takes.
  bool is_full() const {
    std::lock_guard lk(s_->cond->mutex());
    return s_->capacity != 0 && s_->queue.size() >= s_->capacity;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> unbounded_channel();
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> bounded_channel(std::size_t);
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : Hold(std::move(s)) {}
};

template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      close();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  ~Receiver() { close(); }

  // The next value, or nothing once every sender is gone and the queue is empty.
  awaitable<std::optional<T>> recv() {
    auto s = s_;
    co_await s->cond->wait([&] { return !s->queue.empty() || s->senders == 0; });
    co_return try_recv();
  }
  // Waits until a value is queued or every sender is gone, without taking it.
  awaitable<detail::dependent_t<T, void>> ready() {
    auto s = s_;
    co_await s->cond->wait([&] { return !s->queue.empty() || s->senders == 0; });
  }
  std::optional<T> try_recv() {
    std::optional<T> v;
    bool bounded = false;
    {
      std::lock_guard lk(s_->cond->mutex());
      if (s_->queue.empty()) return std::nullopt;
      v.emplace(std::move(s_->queue.front()));
      s_->queue.pop_front();
      bounded = s_->capacity != 0;
    }
    // A sender may be waiting for room.
    if (bounded) s_->cond->notify_all();
    return v;
  }
  void close() {
    if (!s_) return;
    {
      std::lock_guard lk(s_->cond->mutex());
      s_->receiver_alive = false;
    }
    s_->cond->notify_all();
  }

  // Every sender is gone and nothing is left to receive.
  bool is_finished() const {
    std::lock_guard lk(s_->cond->mutex());
    return s_->senders == 0 && s_->queue.empty();
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> unbounded_channel();
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> bounded_channel(std::size_t);
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
  std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded_channel() {
  auto s = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(s), Receiver<T>(s)};
}

// At most `capacity` values queued (at least one): send() refuses beyond it, send_waiting() waits.
template <class T>
std::pair<Sender<T>, Receiver<T>> bounded_channel(std::size_t capacity) {
  auto s = std::make_shared<detail::ChannelState<T>>();
  s->capacity = capacity == 0 ? 1 : capacity;
  return {Sender<T>(s), Receiver<T>(s)};
}

// ---- Watch: a latest-value channel -----------------------------------------------------------

namespace detail {
template <class T>
struct WatchState {
  explicit WatchState(T v) : value(std::move(v)) {}
  std::shared_ptr<Condition> cond = Condition::create();
  T value;
  std::uint64_t version = 0;
  bool closed = false;
  std::size_t receivers = 0;
};
}  // namespace detail

template <class T>
class WatchSender;

// Reads the current value at any time and waits for the next change.
template <class T>
class WatchReceiver {
 public:
  WatchReceiver(const WatchReceiver& o) : s_(o.s_), seen_(o.seen_) { attach(); }
  WatchReceiver(WatchReceiver&& o) noexcept : s_(std::move(o.s_)), seen_(o.seen_) {}
  WatchReceiver& operator=(WatchReceiver o) noexcept {
    std::swap(s_, o.s_);
    std::swap(seen_, o.seen_);
    return *this;
  }
  ~WatchReceiver() { detach(); }

  T current() const {
    std::lock_guard lk(s_->cond->mutex());
    return s_->value;
  }
  // Completes with true when a value newer than the last one seen here arrives (and marks it
  // seen), or with false once the sender is gone.
  awaitable<detail::dependent_t<T, bool>> changed() {
    auto s = s_;
    co_await s->cond->wait([&] { return s->version != seen_ || s->closed; });
    std::lock_guard lk(s->cond->mutex());
    if (s->version == seen_) co_return false;
    seen_ = s->version;
    co_return true;
  }

 private:
  friend class WatchSender<T>;
  explicit WatchReceiver(std::shared_ptr<detail::WatchState<T>> s) : s_(std::move(s)) {
    attach();
    seen_ = s_->version;
  }
  void attach() { detail::attach_receiver(s_); }
  void detach() { detail::detach_receiver(s_); }
  std::shared_ptr<detail::WatchState<T>> s_;
  std::uint64_t seen_ = 0;
};

template <class T>
class WatchSender {
 public:
  explicit WatchSender(T initial) : s_(std::make_shared<detail::WatchState<T>>(std::move(initial))) {}
  WatchSender(WatchSender&&) noexcept = default;
  WatchSender(const WatchSender&) = delete;
  WatchSender& operator=(const WatchSender&) = delete;
  ~WatchSender() {
    if (!s_) return;
    {
      std::lock_guard lk(s_->cond->mutex());
      s_->closed = true;
    }
    s_->cond->notify_all();
  }

  WatchReceiver<T> subscribe() const { return WatchReceiver<T>(s_); }

  // Stores the value for every receiver; answers false (and stores nothing) when none is left.
  bool send(T v) const {
    {
      std::lock_guard lk(s_->cond->mutex());
      if (s_->receivers == 0) return false;
      s_->value = std::move(v);
      ++s_->version;
    }
    s_->cond->notify_all();
    return true;
  }

 private:
  std::shared_ptr<detail::WatchState<T>> s_;
};

// ---- Asynchronous mutex ---------------------------------------------------------------------

class AsyncMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        unlock();
        m_ = std::exchange(o.m_, nullptr);
      }
      return *this;
    }
    ~Guard() { unlock(); }
    void unlock() {
      if (auto m = std::exchange(m_, nullptr)) m->release();
    }

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* m) : m_(m) {}
    AsyncMutex* m_;
  };

  // Waits for the lock. Cancelling the wait leaves the mutex as it was.
  awaitable<Guard> lock();
  std::optional<Guard> try_lock() {
    std::lock_guard lk(cond_->mutex());
    if (locked_) return std::nullopt;
    locked_ = true;
    return Guard(this);
  }
  bool is_locked() const {
    std::lock_guard lk(cond_->mutex());
    return locked_;
  }

 private:
  void release() {
    {
      std::lock_guard lk(cond_->mutex());
      locked_ = false;
    }
    cond_->notify_all();
  }
  std::shared_ptr<Condition> cond_ = Condition::create();
  bool locked_ = false;
};

}  // namespace quorel::runtime
