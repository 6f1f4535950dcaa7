// The database side of the boot state.
#pragma once

#include "core/state.hpp"

namespace quorel::core {

// The stored Zuv credentials row, the configuration of the settings row (ensured first; a tenant
// that is blank after trimming white space is no tenant) and the number of users.
StartupQueries database_startup_queries();

}  // namespace quorel::core
