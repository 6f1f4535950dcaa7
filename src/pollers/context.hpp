#pragma once

#include "app/app.hpp"
#include "pollers/services.hpp"
#include "service/auto_compute.hpp"

#include <memory>

namespace quorel::pollers {

// What one running poller owns.
struct PollerContext {
  app::AppHandle app;
  std::shared_ptr<db::Pool> pool;
  std::shared_ptr<zuv::ApiClient> client;
  std::shared_ptr<screens::ScreenRegistry> registry;
  service::AutoComputeSender auto_compute;
  PollerServices services;
};

}  // namespace quorel::pollers
