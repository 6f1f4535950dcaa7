// The settings row (id 1) as the institution's configuration, its tenant and service addresses,
// and the operating settings with their fall-backs. Blocking: coroutines call these through
// runtime::spawn_blocking.
#pragma once

#include "db/connection.hpp"
#include "accounts/records.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quorel::db {
class Pool;
}

namespace quorel::accounts {

using accounts::TenantConfig;

struct TenantError {
  enum class Kind { db, invalid_format };
  Kind kind;
  std::string detail;  // the database error's text with db

  static TenantError db(std::string text) { return {Kind::db, std::move(text)}; }
  static TenantError invalid_format() { return {Kind::invalid_format, {}}; }
  // The database error's own text, or "invalid tenant format".
  std::string to_string() const;
  bool operator==(const TenantError&) const = default;
};

template <class T>
using TenantResult = std::expected<T, TenantError>;

TenantResult<void> ensure_app_settings_row(db::Pool& pool);
// Reads without creating the row: a missing row is the database layer's no-row error.
TenantResult<TenantConfig> read_tenant_settings_row(db::Pool& pool);
TenantResult<TenantConfig> read_tenant_settings_row(db::Connection& c);
// Ensures the row, then reads it.
TenantResult<TenantConfig> load_app_settings(db::Pool& pool);
// The same on a connection the caller already holds.
TenantResult<TenantConfig> load_app_settings(db::Connection& c);
// At most 128 characters and no line break; the empty code clears the tenant. Answers the
// configuration read after the write.
TenantResult<TenantConfig> set_tenant(db::Pool& pool, std::string_view tenant);
// An absent address clears its column.
TenantResult<TenantConfig> update_service_urls(db::Pool& pool, const std::optional<std::string>& relay_url,
                                              const std::optional<std::string>& presence_url);

// Whether set_tenant accepts the code.
bool tenant_format_ok(std::string_view tenant);

// Seconds between two activity fetches, always 1 to 60; 1 when the row cannot be read.
std::uint64_t load_polling_interval(db::Pool& pool);
// Keep the computer awake; true when the row cannot be read.
bool load_keep_awake(db::Pool& pool);

}  // namespace quorel::accounts
