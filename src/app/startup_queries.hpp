// The database side of the boot state.
#pragma once

#include "app/state.hpp"

#include <string_view>

namespace quorel::app {

// The stored Zuv credentials row, the settings row's tenant (ensured first; blank after trimming
// white space is no tenant) and the number of users.
StartupQueries database_startup_queries();

// Trims Unicode white space from both ends of UTF-8 text.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace quorel::app
