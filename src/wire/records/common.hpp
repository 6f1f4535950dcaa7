// The small enumerations shared by many records.
#pragma once

#include "db/activity.hpp"
#include "db/queries/return_mode.hpp"
#include "wire/record.hpp"

namespace quorel::wire {

enum class RoleFilter { all, student, educator };
QUOREL_WIRE_ENUM(RoleFilter, "all", "student", "educator")

enum class NameDisplay { masked, plain };
QUOREL_WIRE_ENUM(NameDisplay, "masked", "plain")

enum class ScreenMode { local, server };
QUOREL_WIRE_ENUM(ScreenMode, "local", "server")

// A student's way home is the plan rows' own mode.
using ReturnServiceMode = db::ReturnServiceMode;

enum class PersonSource { zuv, local };
QUOREL_WIRE_ENUM(PersonSource, "zuv", "local")

// The direction of an attendance event is the activity row's own type.
using ActivityType = db::ActivityType;

}  // namespace quorel::wire
