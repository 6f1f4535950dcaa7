// The application's handle and state, declared only: for headers that pass them along without
// reaching into them (core/app.hpp defines the handle, and with it names Asio's executor type).
#pragma once

namespace quorel::core {

struct AppHandle;
struct AppPort;
struct AppState;
struct EventHub;

}  // namespace quorel::core
