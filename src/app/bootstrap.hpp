// The bootstrap task: brings up what the program needs after the shell has started.
#pragma once

#include "app/app.hpp"

#include <string_view>

namespace quorel::app {

// "hub" on the desktop, "client" in client mode; set once by the bootstrap.
std::string_view app_mode();
void set_app_mode(std::string_view mode);

runtime::awaitable<void> bootstrap(AppHandle app);

}  // namespace quorel::app
