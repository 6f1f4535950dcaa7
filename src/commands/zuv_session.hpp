// Signing the running program in to, and out of, the Zuv server.
#pragma once

#include "commands/command.hpp"
#include "commands/reply.hpp"
#include "core/browser_jobs.hpp"

#include <span>
#include <string>
#include <string_view>

namespace quorel::zuv {
struct ZuvLoginRequest;
}

namespace quorel::commands {

struct NoArgs;

// login: username, password. Signs the running Zuv client in with that account and keeps it for
// later silent sign-ins; "client_unavailable" without a client, else the sign-in's error text.
// The pollers go on with the new tokens at their next request.
struct Login : Command<"login", zuv::ZuvLoginRequest, void> {};

// logout: stops the pollers and the mobile watcher and publishers, forgets the Zuv client and
// deletes the stored Zuv credentials. Always null.
struct Logout : Command<"logout", NoArgs, void> {};

// How a client-mode copy signs in to BKDS: the site and the wait, and the browser's visibility.
struct BkdsClientLoginSetup {
  core::BrowserJobSettings jobs = core::browser_job_settings();
  bool headless = false;  // the user signs in in a window in front of them
};

// bkds_client_login with the setup given: in a client-mode copy only ("not_available_in_hub_mode",
// "client_not_ready"), signs in to BKDS in a browser on this computer ("browser: …",
// "login_cancelled", "join_error: …") and hands the token to the hub; when the hub's session has
// expired the token waits for the next hub sign-in ("session_expired_retry_after_login").
runtime::awaitable<CommandReply> bkds_client_login(core::AppHandle app, BkdsClientLoginSetup setup);
struct BkdsClientLogin : Command<"bkds_client_login", NoArgs, void> {};

struct CommandEntry;
// The Zuv session commands and the client copy's BKDS sign-in, declared once (commands/declare.hpp).
std::span<const CommandEntry> zuv_session_commands();

}  // namespace quorel::commands
