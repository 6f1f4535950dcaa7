// Where the start-up stands, as the user interfaces are told.
#pragma once

#include "db/queries/catalog.hpp"
#include "db/queries/day_rules.hpp"
#include "wire/record.hpp"

#include <optional>
#include <string>

namespace quorel::commands {

enum class StartupStatus { loading, needs_setup, needs_local_user, locked, ready };
QUOREL_WIRE_ENUM(StartupStatus, "loading", "needs_setup", "needs_local_user", "locked", "ready")

struct StartupState {
  StartupStatus status = StartupStatus::loading;
};
QUOREL_WIRE_RECORD(StartupState);

// The arguments of a command that takes none.
struct NoArgs {};
QUOREL_WIRE_RECORD(NoArgs);

// The arguments of the window's own commands.
struct OpenExternalUrlBody {
  std::string url;
};
QUOREL_WIRE_RECORD(OpenExternalUrlBody);

struct WindowDebugEventBody {
  std::string event;
  std::optional<std::string> detail;
};
QUOREL_WIRE_RECORD(WindowDebugEventBody);

// A private range of this computer's network to scan, as the setup proposes it; the scan reads
// its arguments with it too.
struct IpRangeAnswer {
  std::string start;
  std::string end;
};
QUOREL_WIRE_RECORD(IpRangeAnswer);

}  // namespace quorel::commands

namespace quorel::db {
// A date's own attendance rules as the day commands answer them, the seven keys in this order.
QUOREL_WIRE_RECORD(DayComputeRules);
// The catalogue's rows as their lists answer them (without their sort order).
QUOREL_WIRE_RECORD(LessonKind);
QUOREL_WIRE_RECORD(Service);
}  // namespace quorel::db
