// The database side of the boot state.
#pragma once

#include "app/state.hpp"

namespace quorel::app {

// The stored Zuv credentials row, the configuration of the settings row (ensured first; a tenant
// that is blank after trimming white space is no tenant) and the number of users.
StartupQueries database_startup_queries();

}  // namespace quorel::app
