// What is stored of this copy's Zuv account: its user name and address, and (to a signed-in
// local user only) its password.
#pragma once

#include "commands/command.hpp"
#include "commands/reply.hpp"

#include "db/fwd.hpp"

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorel::zuv {
struct StoredCredentialsMeta;
}

namespace quorel::commands {

struct CommandEntry;
struct NoArgs;

// {username, server_url}, or null when no account is stored.
struct GetStoredCredentialsMeta
    : Command<"get_stored_credentials_meta", NoArgs, std::optional<zuv::StoredCredentialsMeta>> {};
// The opened password as a JSON string, or null; "session_required" without a signed-in local
// user. Each reveal is audited, without the secret.
struct GetStoredCredentialsPassword : Command<"get_stored_credentials_password", NoArgs, std::optional<std::string>> {};

// The stored account's name and address, on the database: the desktop entry and the web route's.
std::expected<std::optional<zuv::StoredCredentialsMeta>, std::string> stored_credentials_meta(db::Pool& pool);

// The desktop entries of the declared commands above.
std::span<const CommandEntry> credential_commands();

}  // namespace quorel::commands
