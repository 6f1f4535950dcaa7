// Where the start-up stands, as the user interfaces are told.
#pragma once

#include "wire/record.hpp"

namespace quorel::commands {

enum class StartupStatus { loading, needs_setup, needs_local_user, locked, ready };
QUOREL_WIRE_ENUM(StartupStatus, "loading", "needs_setup", "needs_local_user", "locked", "ready")

struct StartupState {
  StartupStatus status = StartupStatus::loading;
};
QUOREL_WIRE_RECORD(StartupState);

}  // namespace quorel::commands
