// What one running poller owns, and how the application holds a running poller.
#pragma once

#include "core/port.hpp"
#include "runtime/task.hpp"
#include "pollers/services.hpp"
#include "attendance/auto_compute.hpp"
#include "db/fwd.hpp"
#include "screens/fwd.hpp"
#include "zuv/fwd.hpp"

#include <memory>

namespace quorel::pollers {

// A running poller, as the application state keeps it.
using PollerHandle = std::shared_ptr<runtime::StoppableTask>;

// What one running poller owns.
struct PollerContext {
  core::AppPort app;
  std::shared_ptr<db::Pool> pool;
  std::shared_ptr<zuv::ApiClient> client;
  std::shared_ptr<screens::ScreenRegistry> registry;
  attendance::AutoComputeSender auto_compute;
  PollerServices services;
};

}  // namespace quorel::pollers
