// A shared slot: an optional value behind its own short lock. Readers clone, writers replace or
// take; nobody holds the lock across a suspension.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>

namespace quorel::runtime {

template <class T>
class Slot {
 public:
  Slot() = default;
  explicit Slot(T v) : v_(std::move(v)) {}

  std::optional<T> get() const {
    std::shared_lock lk(mu_);
    return v_;
  }
  bool has_value() const {
    std::shared_lock lk(mu_);
    return v_.has_value();
  }
  // Stores v and hands back what it replaced.
  std::optional<T> replace(T v) {
    std::unique_lock lk(mu_);
    auto old = std::move(v_);
    v_ = std::move(v);
    return old;
  }
  void set(T v) { replace(std::move(v)); }
  std::optional<T> take() {
    std::unique_lock lk(mu_);
    auto old = std::move(v_);
    v_.reset();
    return old;
  }
  // Runs f on the value (or nullptr) under the read lock; f must not suspend.
  template <class F>
  auto read(F f) const {
    std::shared_lock lk(mu_);
    return f(v_ ? &*v_ : nullptr);
  }
  // Runs f on the optional under the write lock; f must not suspend.
  template <class F>
  auto write(F f) {
    std::unique_lock lk(mu_);
    return f(v_);
  }

 private:
  mutable std::shared_mutex mu_;
  std::optional<T> v_;
};

template <class T>
using SharedSlot = std::shared_ptr<Slot<T>>;

template <class T>
SharedSlot<T> make_slot() {
  return std::make_shared<Slot<T>>();
}

}  // namespace quorel::runtime
