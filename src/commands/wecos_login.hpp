// The WEÇOS sign-in commands and the task behind them: the user signs in to WEÇOS in a browser
// window, the task watches the window's cookies, stores the session (or hands it to the hub of a
// client-mode copy) and tells the window how it ended through the shell events.
#pragma once

#include "commands/command.hpp"
#include "commands/reply.hpp"
#include "config/keys.hpp"
#include "libs/wecos/login.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace quorel::client_runtime {
class HubClient;
}
namespace quorel::db {
class Pool;
}

namespace quorel::commands {

struct CommandEntry;
struct NoArgs;

// Where and how the sign-in runs. The program takes default_wecos_login_setup(); tests shorten
// the waits and start chromium headless.
struct WecosLoginSetup {
  std::string base_url;
  std::filesystem::path profiles_root;
  wecos::WecosLoginTimings timings;
  // Starts the browser; empty: a visible window (launch_browser).
  std::function<std::expected<platform::BrowserHandle, platform::BrowserError>()> launch;
};

// QUOREL_WECOS_URL, <data>/browser-profiles and the program's waits.
std::expected<WecosLoginSetup, std::string> default_wecos_login_setup();

// Where the session goes: the local database under the master key, or the hub.
struct WecosSessionTarget {
  std::shared_ptr<db::Pool> pool;
  config::Key32 master_key{};
  std::shared_ptr<client_runtime::HubClient> hub;
};

// The sign-in itself, from the browser launch to exactly one "wecos_login_done" or
// "wecos_login_error". `cancelled` is the flag of the record the start put into
// AppState::wecos_login; the task only ever clears or changes that record, never a later one.
runtime::awaitable<void> wecos_login_task(core::AppHandle app, std::shared_ptr<std::atomic<bool>> cancelled,
                                          WecosSessionTarget target, WecosLoginSetup setup);

// wecos_start_login with the setup given: "already_running", "client_not_ready",
// "pool_unavailable", "master_key_unavailable", else null at once with the task started.
runtime::awaitable<CommandReply> start_wecos_login(core::AppHandle app, WecosLoginSetup setup);

// start_wecos_login with the program's setup.
struct WecosStartLogin : Command<"wecos_start_login", NoArgs, void> {};
// Ends the sign-in under way (its window closes), always null.
struct WecosCancelLogin : Command<"wecos_cancel_login", NoArgs, void> {};

// The desktop entries of the declared commands above.
std::span<const CommandEntry> wecos_login_commands();

}  // namespace quorel::commands
