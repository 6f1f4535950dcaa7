// The application handle: what commands, hooks and tasks carry to reach the state and the shell.
#pragma once

#include "core/events.hpp"
#include "core/port.hpp"
#include "core/state.hpp"
#include "platform/shell.hpp"
#include "runtime/clock.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <memory>
#include <optional>

namespace quorel::core {

struct AppHandle {
  std::shared_ptr<AppState> state;
  std::shared_ptr<platform::Shell> shell;
  boost::asio::any_io_executor executor;
  std::shared_ptr<runtime::Clock> clock;
};

// The event outlet of services and web handlers that may run without the window: with an
// application handle events go through emit_app_event, otherwise straight onto the broadcast.
struct EventHub {
  std::optional<AppHandle> app;
  runtime::BroadcastSender<AppEvent> events;
};

void emit_via_event_hub(const EventHub& hub, AppEvent event);

// The narrow view of the application that area tasks (the pollers) take.
AppPort app_port(const AppHandle& app);

}  // namespace quorel::core
