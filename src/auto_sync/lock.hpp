// The one permit of the process's heavy provider work: the scheduled and hand-started sync runs
// and the plan-check runs take it without waiting; whoever finds it taken answers "busy".
#pragma once

#include "runtime/sync.hpp"

#include <optional>

namespace quorel::auto_sync {

runtime::AsyncMutex& provider_operation_lock();

// The permit, or nothing when another run holds it. Released when the guard goes, on every path
// (a cancelled run included).
std::optional<runtime::AsyncMutex::Guard> try_provider_operation();

}  // namespace quorel::auto_sync
