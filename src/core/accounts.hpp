// Signing in to the desktop program (locally, or at the hub in client mode), the stored
// auto-login of the start-up.
#pragma once

#include "core/state.hpp"
#include "client_runtime/hub_login.hpp"
#include "config/keys.hpp"
#include "runtime/runtime.hpp"
#include "accounts/users.hpp"
#include "accounts/records.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <variant>

namespace quorel::core {

// The command's body is the sign-in's input.
using LocalLoginArgs = accounts::LocalUserLoginBody;

// The body of the command local_user_login. Bind the arguments to a named local before
// co_await-ing this (g++ 12 and aggregate temporaries).
runtime::awaitable<std::expected<accounts::LocalUserSession, std::string>> local_user_login(const AppState& state,
                                                                                       LocalLoginArgs args);

// The client-mode sign-in at the hub (blocking).
std::expected<accounts::LocalUserSession, std::string> hub_login(client_runtime::HubLoginPort& port,
                                                             const LocalLoginArgs& args);

// ---- stored auto-login of the start-up ---------------------------------------------------

namespace auto_login {
struct None {};
struct Cleared {
  std::string reason;  // "decrypt_error", "user_missing", "password_mismatch", "wrong_channel"
};
// The sealed password does not open under the configured master key: it may have been sealed
// under another key, so it stays stored until the user signs in again with auto-login.
struct Unopenable {};
struct SignedIn {
  accounts::UserRow user;
};
struct Error {
  std::string text;
};
}  // namespace auto_login
using AutoLoginOutcome =
    std::variant<auto_login::None, auto_login::Cleared, auto_login::Unopenable, auto_login::SignedIn, auto_login::Error>;

// Reads the stored auto-login and decides (blocking); clears what cannot be used, but never a
// password that does not open under this master key.
AutoLoginOutcome decide_auto_login(db::Pool& pool, const config::Key32& master_key);

// Decides and acts: signs the user in, audits and logs. The bootstrap's step after the audit
// writer.
runtime::awaitable<AutoLoginOutcome> run_local_auto_login(const AppState& state, std::shared_ptr<db::Pool> pool,
                                                         config::Key32 master_key);

}  // namespace quorel::core
