#pragma once

#include "attendance/fwd.hpp"
#include "db/fwd.hpp"
#include "runtime/sync.hpp"
#include "runtime/task.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <functional>
#include <memory>

namespace quorel::attendance {

// Called with a day whose plans were recomputed; the worker awaits the task it answers.
using AutoComputeNotify = std::function<runtime::awaitable<void>(std::chrono::year_month_day)>;

// The worker's three timings, in the order the start-up gives them.
struct AutoComputeTimings {
  std::chrono::milliseconds first{3000};
  std::chrono::milliseconds second{10000};
  std::chrono::milliseconds third{500};
};

// Spawns the worker, which runs until every sender is gone, and answers its sender. The
// attendance computation it runs for each day comes with the comparison module; until then the
// worker takes the days off the channel and leaves them (logged at debug level), so the pollers
// that feed it keep running.
AutoComputeSender spawn_auto_compute_worker(boost::asio::any_io_executor executor, std::shared_ptr<db::Pool> pool,
                                            AutoComputeNotify notify, AutoComputeTimings timings);

}  // namespace quorel::attendance
