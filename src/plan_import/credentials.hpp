// A provider's stored login with its password opened, and the choice of the password a provider
// login form goes on with.
#pragma once

#include "config/keys.hpp"
#include "db/connection.hpp"
#include "plan_import/error.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quorel::db {
class Pool;
}

namespace quorel::plan_import {

struct ProviderCredentials {
  std::string server_url;
  std::string username;
  std::string password;
};

// Nothing when no login is stored for the provider. A database failure, a password that does
// not open under the key or opened bytes that are not UTF-8 are `internal`.
std::expected<std::optional<ProviderCredentials>, PlanImportError> load_provider_credentials(
    const config::Key32& master_key, db::Connection& c, std::string_view provider);
std::expected<std::optional<ProviderCredentials>, PlanImportError> load_provider_credentials(
    const config::Key32& master_key, db::Pool& pool, std::string_view provider);

// The password to sign in with: without a user name, the typed password as it is; with a typed
// password, that one. Otherwise the stored password, but only for the stored login itself: the
// user name and the server address about to be contacted must equal the stored ones, so that a
// stored password is never sent to another host or for another account. Any other case is
// `no_credentials` (the password must be typed). The store is read only in that last case.
std::expected<std::string, PlanImportError> resolve_provider_password(const config::Key32& master_key,
                                                                      db::Pool& pool, std::string_view provider,
                                                                      std::string_view server_url,
                                                                      std::string_view username,
                                                                      std::string_view typed_password);
std::expected<std::string, PlanImportError> resolve_provider_password(const config::Key32& master_key,
                                                                      db::Connection& c, std::string_view provider,
                                                                      std::string_view server_url,
                                                                      std::string_view username,
                                                                      std::string_view typed_password);

// The text of the first invalid UTF-8 sequence of `bytes`, or nothing when the bytes are valid.
std::optional<std::string> utf8_error(std::string_view bytes);

}  // namespace quorel::plan_import
