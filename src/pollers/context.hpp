#pragma once

#include "core/app.hpp"
#include "pollers/services.hpp"
#include "attendance/auto_compute.hpp"

#include <memory>

namespace quorel::pollers {

// What one running poller owns.
struct PollerContext {
  core::AppHandle app;
  std::shared_ptr<db::Pool> pool;
  std::shared_ptr<zuv::ApiClient> client;
  std::shared_ptr<screens::ScreenRegistry> registry;
  attendance::AutoComputeSender auto_compute;
  PollerServices services;
};

}  // namespace quorel::pollers
