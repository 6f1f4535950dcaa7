#pragma once

#include "runtime/sync.hpp"

#include <chrono>

namespace quorel::attendance {

// The sending end of the auto-compute worker's channel of calendar dates to recompute.
using AutoComputeSender = runtime::Sender<std::chrono::year_month_day>;

}  // namespace quorel::attendance
