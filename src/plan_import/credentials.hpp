// A provider's stored login with its password opened, and the choice of the password a provider
// login form goes on with.
#pragma once

#include "config/keys.hpp"
#include "db/connection.hpp"
#include "plan_import/error.hpp"
#include "runtime/slot.hpp"

#include <expected>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quorel::db {
class Pool;
}

namespace quorel::plan_import {

// A provider login in plain form, built for one call. Never stored or sent to a user interface;
// its printed forms (log lines, test failures) show the password as "***".
struct ProviderCredentials {
  std::string server_url;
  std::string username;
  std::string password;
  bool operator==(const ProviderCredentials&) const = default;
};
using ProviderAccess = ProviderCredentials;

std::string provider_access_log_text(const ProviderAccess& access);
std::ostream& operator<<(std::ostream& os, const ProviderAccess& access);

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

// The pool and the master key the import and provider commands work with, or internal
// "database not ready" / "master key not ready"; each slot is read once, under its own short lock.
std::expected<std::pair<std::shared_ptr<db::Pool>, config::Key32>, PlanImportError> require_import_ready(
    const runtime::Slot<std::shared_ptr<db::Pool>>& pool_slot, const runtime::Slot<config::Key32>& key_slot);

// The stored login's address and user name as {"server_url", "username"}, or "null"; the
// password columns are not opened. The provider name is looked up as given.
std::expected<std::string, PlanImportError> provider_credentials_view(db::Pool& pool, std::string_view provider);

// The stored login opened for a fetch. eÇop without a stored login is an empty access when the
// eÇop transport is exactly "web" (the WEÇOS session stands in for it); otherwise, and for every
// other name, no_credentials.
std::expected<ProviderAccess, PlanImportError> load_provider_access(const config::Key32& master_key, db::Pool& pool,
                                                                    std::string_view provider);

// Seals the password under a fresh nonce and writes the provider's one row in one upsert: a new
// row, or the address, user name and seal replaced with `updated_at` renewed (`created_at` kept).
std::expected<void, PlanImportError> store_provider_credentials(const config::Key32& master_key, db::Pool& pool,
                                                                std::string_view provider,
                                                                std::string_view server_url,
                                                                std::string_view username,
                                                                std::string_view password);

// The text of the first invalid UTF-8 sequence of `bytes`, or nothing when the bytes are valid.
std::optional<std::string> utf8_error(std::string_view bytes);

}  // namespace quorel::plan_import
