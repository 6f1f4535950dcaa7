// The settings row (id 1) as the institution's configuration, its tenant and service addresses,
// and the operating settings with their fall-backs. Blocking: coroutines call these through
// runtime::spawn_blocking.
#pragma once

#include "db/connection.hpp"
#include "accounts/records.hpp"

#include <nlohmann/json_fwd.hpp>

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

// The working window, weekdays and grid, checked in this order: both times ("invalid HH:MM
// format: " + the text), end after start, a window of at least 40 minutes, a working weekday
// among bits 0 to 6, a grid of 5, 10, 15, 20, 30 or 60. The times are stored as "HH:MM" (the form
// plan validation reads), both minimum breaks become 10, and the row is read back. A failure
// after the checks is the database error's text.
std::expected<TenantConfig, std::string> set_planning_config(db::Pool& pool, const SetPlanningConfigBody& body);

// The attendance tolerance rules; a maximum over 120 is "invalid tenant format". Answers the row
// as read back.
std::expected<TenantConfig, std::string> set_attendance_correction(db::Pool& pool,
                                                                  const SetAttendanceCorrectionBody& body);

// The audit data of a saved working window and of saved tolerance rules: the request's values,
// recorded alike by the desktop and the web.
nlohmann::json planning_config_audit_data(const SetPlanningConfigBody& body);
nlohmann::json attendance_correction_audit_data(const SetAttendanceCorrectionBody& body);

// The notification mode: "always", "when_closed" or "off", byte for byte, else "invalid value
// for mode". Ensures the row, writes, and answers the mode read back.
std::expected<std::string, std::string> set_notification_mode(db::Pool& pool, std::string_view mode);
// Ensures the row, then reads the mode.
std::expected<std::string, std::string> load_notification_mode(db::Pool& pool);

// The plan view's two filter switches; both false when the row is missing or cannot be read.
PlanFilterPrefs load_plan_filter_prefs(db::Pool& pool);
// Ensures the row first, so a first write is never silently lost.
std::expected<void, std::string> set_plan_filter_prefs(db::Pool& pool, const PlanFilterPrefs& prefs);

// Ensures the row and stores the keep-awake flag (applying it is the caller's).
std::expected<void, std::string> store_keep_awake(db::Pool& pool, bool enabled);

// 0 becomes 1, anything above 60 becomes 60.
std::uint64_t bound_polling_interval(std::uint64_t seconds);
struct PollingIntervalChange {
  std::optional<std::int64_t> before;  // as stored, unbounded; none when it could not be read
  std::uint64_t after = 1;
};
// Reads the previous value, ensures the row and stores the bounded interval.
std::expected<PollingIntervalChange, std::string> store_polling_interval(db::Pool& pool, std::uint64_t seconds);

}  // namespace quorel::accounts
