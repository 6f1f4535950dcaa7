#include "attendance/auto_compute.hpp"

#include "log/log.hpp"
#include "runtime/runtime.hpp"

#include <fmt/format.h>

namespace quorel::attendance {

namespace {
runtime::awaitable<void> auto_compute_worker(runtime::Receiver<std::chrono::year_month_day> days) {
  static const std::string target = log::target("auto_compute");
  while (auto day = co_await days.recv()) {
    log::debug(target, fmt::format("auto-compute: {:04}-{:02}-{:02} left uncomputed (no attendance computation in "
                                   "this build)",
                                   static_cast<int>(day->year()), static_cast<unsigned>(day->month()),
                                   static_cast<unsigned>(day->day())));
  }
}
}  // namespace

AutoComputeSender spawn_auto_compute_worker(boost::asio::any_io_executor executor, std::shared_ptr<db::Pool>,
                                            AutoComputeNotify, AutoComputeTimings) {
  auto [sender, receiver] = runtime::unbounded_channel<std::chrono::year_month_day>();
  runtime::spawn(executor, auto_compute_worker(std::move(receiver)));
  return std::move(sender);
}

}  // namespace quorel::attendance
