// The password recovery commands: the install code of this installation, the check of a recovery
// code that support staff computed from it, and the one-shot grant that lets a new password be set.
// None needs a signed-in user; a client-mode copy has no pool and answers "pool_unavailable".
#pragma once

#include "commands/command.hpp"
#include "commands/reply.hpp"
#include "core/fwd.hpp"
#include "db/fwd.hpp"
#include "config/keys.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The records are named, not used: their headers come with the units that read them.
namespace quorel::accounts {
struct RecoveryGrant;
struct RecoveryResetPasswordBody;
struct RecoveryVerifyCodeBody;
}  // namespace quorel::accounts
namespace quorel::runtime {
class Clock;
}

namespace quorel::commands {

struct NoArgs;

inline constexpr std::uint32_t kRecoveryFailuresBeforeLock = 5;
inline constexpr std::chrono::seconds kRecoveryLockTime{60};

// The recovery key, or the error text to answer. Blocking.
using RecoveryKeySource = std::function<std::expected<config::Key32, std::string>()>;

// The service key of the configuration (QUOREL_SERVICE_KEY, else "service_key" in keys.json) as
// the start read it and installed it for the signed requests (setup_context). There is no
// built-in key: without one, or before the start has read it, recovery fails closed with
// kNoRecoveryKey.
RecoveryKeySource configured_recovery_key();
extern const std::string_view kNoRecoveryKey;

// The database pool, or "pool_unavailable".
std::expected<std::shared_ptr<db::Pool>, std::string> recovery_db_pool(const core::AppState& state);

// A text that stays the same for the life of the installation: derived from its master key under
// a label of its own. "no_master_key" until the bootstrap installs the key.
std::expected<std::string, std::string> installation_identifier(const core::AppState& state);

// The typed code as a number: white space around it trimmed, then ASCII digits with at most one
// leading "+", at most 4294967295.
std::optional<std::uint32_t> parse_recovery_code(std::string_view typed);

// The command bodies. `clock` gives both the Unix time of the code check and the monotonic time of
// the lock and the grant.
runtime::awaitable<std::expected<std::string, std::string>> recovery_install_code(const core::AppState& state);
runtime::awaitable<std::expected<accounts::RecoveryGrant, std::string>> recovery_verify_code(
    const core::AppState& state, std::shared_ptr<runtime::Clock> clock, std::string code, RecoveryKeySource key_source);
runtime::awaitable<std::expected<void, std::string>> recovery_reset_password(const core::AppState& state,
                                                                            std::shared_ptr<runtime::Clock> clock,
                                                                            std::string grant, std::int64_t user_id,
                                                                            std::string new_password);

struct CommandEntry;

// The recovery commands, declared once (commands/declare.hpp).
struct RecoveryInstallCode : Command<"recovery_install_code", NoArgs, std::string> {};
struct RecoveryVerifyCode
    : Command<"recovery_verify_code", accounts::RecoveryVerifyCodeBody, accounts::RecoveryGrant> {};
struct RecoveryResetPassword : Command<"recovery_reset_password", accounts::RecoveryResetPasswordBody, void> {};

std::span<const CommandEntry> recovery_commands();

}  // namespace quorel::commands
