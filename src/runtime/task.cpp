#include "runtime/task.hpp"

#include "log/log.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>

namespace quorel::runtime {

struct TaskHandle::State {
  std::shared_ptr<Condition> cond = Condition::create();
  boost::asio::strand<boost::asio::any_io_executor> strand;
  boost::asio::cancellation_signal signal;
  bool done = false;
  std::exception_ptr error;
  explicit State(boost::asio::any_io_executor ex) : strand(boost::asio::make_strand(std::move(ex))) {}
};

TaskHandle spawn(boost::asio::any_io_executor ex, awaitable<void> task) {
  TaskHandle h;
  h.s_ = std::make_shared<TaskHandle::State>(std::move(ex));
  auto s = h.s_;
  boost::asio::co_spawn(s->strand, std::move(task),
                        boost::asio::bind_cancellation_slot(s->signal.slot(), [s](std::exception_ptr e) {
                          {
                            std::lock_guard lk(s->cond->mutex());
                            s->done = true;
                            s->error = e;
                          }
                          s->cond->notify_all();
                        }));
  return h;
}

void TaskHandle::abort() const {
  if (!s_) return;
  auto s = s_;
  // The signal belongs to the task's strand; emitting there keeps it single-threaded.
  boost::asio::post(s->strand, [s] {
    bool done;
    {
      std::lock_guard lk(s->cond->mutex());
      done = s->done;
    }
    if (!done) s->signal.emit(boost::asio::cancellation_type::terminal);
  });
}

bool TaskHandle::is_finished() const {
  if (!s_) return true;
  std::lock_guard lk(s_->cond->mutex());
  return s_->done;
}

awaitable<void> TaskHandle::join() const {
  if (!s_) co_return;
  auto s = s_;
  co_await s->cond->wait([&] { return s->done; });
}

std::exception_ptr TaskHandle::error() const {
  if (!s_) return nullptr;
  std::lock_guard lk(s_->cond->mutex());
  return s_->error;
}

awaitable<bool> shutdown_task(StoppableTask& t, Clock& clock, std::chrono::nanoseconds grace,
                              std::string log_target, std::string timeout_warning) {
  using namespace boost::asio::experimental::awaitable_operators;
  t.stop.signal();
  auto r = co_await (t.task.join() || clock.sleep(grace));
  if (r.index() == 0) co_return true;
  log::warn(log_target, timeout_warning);
  t.task.abort();
  co_await t.task.join();
  co_return false;
}

}  // namespace quorel::runtime
