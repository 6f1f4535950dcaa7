#include "runtime/clock.hpp"

#include "util/calendar.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

namespace quorel::runtime {

namespace {
class SystemClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point steady_now() const override {
    return std::chrono::steady_clock::now();
  }
  std::chrono::system_clock::time_point system_now() const override {
    return std::chrono::system_clock::now();
  }
  boost::asio::awaitable<void> sleep(std::chrono::nanoseconds d) override {
    boost::asio::steady_timer t(co_await boost::asio::this_coro::executor,
                                std::chrono::duration_cast<std::chrono::steady_clock::duration>(d));
    co_await t.async_wait(boost::asio::use_awaitable);
  }
};
class ShiftedClock final : public Clock {
 public:
  explicit ShiftedClock(std::chrono::system_clock::duration shift) : shift_(shift) {}
  std::chrono::steady_clock::time_point steady_now() const override { return real_.steady_now(); }
  std::chrono::system_clock::time_point system_now() const override { return real_.system_now() + shift_; }
  boost::asio::awaitable<void> sleep(std::chrono::nanoseconds d) override { return real_.sleep(d); }

 private:
  SystemClock real_;
  std::chrono::system_clock::duration shift_;
};
}  // namespace

std::shared_ptr<Clock> system_clock() {
  static auto c = std::make_shared<SystemClock>();
  return c;
}

std::shared_ptr<Clock> shifted_clock(std::chrono::system_clock::time_point start) {
  return std::make_shared<ShiftedClock>(start - std::chrono::system_clock::now());
}

std::expected<std::shared_ptr<Clock>, std::string> program_clock(const std::optional<std::string>& start) {
  if (!start || start->empty()) return system_clock();
  std::string why;
  auto at = util::parse_rfc3339(*start, &why);
  if (!at) return std::unexpected("QUOREL_CLOCK_START is not an RFC 3339 instant (" + why + "): " + *start);
  return shifted_clock(std::chrono::time_point_cast<std::chrono::system_clock::duration>(at->instant));
}

ManualClock::ManualClock()
    : steady_(std::chrono::steady_clock::time_point{} + std::chrono::hours(1)),
      system_(std::chrono::sys_days{std::chrono::year{2026} / 12 / 15} + std::chrono::hours(9)) {}

std::chrono::steady_clock::time_point ManualClock::steady_now() const {
  std::lock_guard lk(cond_->mutex());
  return steady_;
}

std::chrono::system_clock::time_point ManualClock::system_now() const {
  std::lock_guard lk(cond_->mutex());
  return system_;
}

boost::asio::awaitable<void> ManualClock::sleep(std::chrono::nanoseconds d) {
  std::chrono::steady_clock::time_point deadline;
  {
    std::lock_guard lk(cond_->mutex());
    deadline = steady_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
    ++sleepers_;
    deadlines_.insert(deadline);
  }
  struct Leave {
    ManualClock* c;
    std::chrono::steady_clock::time_point deadline;
    ~Leave() {
      std::lock_guard lk(c->cond_->mutex());
      --c->sleepers_;
      c->deadlines_.erase(c->deadlines_.find(deadline));
    }
  } leave{this, deadline};
  co_await cond_->wait([&] { return steady_ >= deadline; });
}

void ManualClock::advance(std::chrono::nanoseconds d) {
  {
    std::lock_guard lk(cond_->mutex());
    steady_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
    system_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
  }
  cond_->notify_all();
}

void ManualClock::set_system_now(std::chrono::system_clock::time_point t) {
  std::lock_guard lk(cond_->mutex());
  system_ = t;
}

std::optional<std::chrono::nanoseconds> ManualClock::until_next_wake() const {
  std::lock_guard lk(cond_->mutex());
  if (deadlines_.empty()) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(*deadlines_.begin() - steady_);
}

std::size_t ManualClock::sleepers() const {
  std::lock_guard lk(cond_->mutex());
  return sleepers_;
}

}  // namespace quorel::runtime
