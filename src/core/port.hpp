// The narrow part of the application that an area's long-running task may see: where it runs,
// its clock, and the outlet for the events it raises. The application builds one from its handle
// (core::app_port), so an area never holds the whole application state.
#pragma once

#include "core/events.hpp"
#include "runtime/clock.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <functional>
#include <memory>

namespace quorel::core {

struct AppPort {
  boost::asio::any_io_executor executor;
  std::shared_ptr<runtime::Clock> clock;
  // Delivers an event as emit_app_event does; never fails.
  std::function<void(AppEvent)> emit;
};

}  // namespace quorel::core
