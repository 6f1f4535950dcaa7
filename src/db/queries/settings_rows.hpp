// Single values of the settings row (id 1) and the mobile link row.
#pragma once

#include "db/connection.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorel::db {

class Pool;

// "INSERT OR IGNORE INTO app_settings (id) VALUES (1)".
Result<void> ensure_app_settings_row(Connection& c);

// The readers below expect the settings row; without it they fail with kNoRows.
Result<std::string> load_ecop_transport(Connection& c);  // 'mysql' or 'web'
Result<std::string> load_tenant(Connection& c);
Result<std::string> select_external_provider(Connection& c);  // '' when none is configured
// Answers the rows changed (0 when the settings row is missing). A value outside '', 'lila',
// 'ecop', 'yopeck' fails with the table's CHECK error.
Result<std::int64_t> update_external_provider(Connection& c, std::string_view provider);
// Ensures the settings row first, then reads 'always', 'when_closed' or 'off'.
Result<std::string> load_notification_mode(Connection& c);

// The institution's configuration columns, read by two statements. A NULL reads as 0 or "" (the
// optional texts as none); a value of another storage class or text that is not UTF-8 fails.
struct TenantSettingsRow {
  std::string tenant;
  std::int64_t desktop_port = 0;
  std::optional<std::string> preferred_subnet;
  std::optional<std::string> presence_url;
  std::optional<std::string> relay_url;
  std::string working_hours_start;
  std::string working_hours_end;
  std::int64_t working_weekdays = 0;
  std::int64_t grid_minutes = 0;
  std::int64_t educator_min_break_minutes = 0;
  std::int64_t student_min_break_minutes = 0;
  std::int64_t late_start_enabled = 0;
  std::int64_t late_start_max_minutes = 0;
  std::int64_t early_finish_enabled = 0;
  std::int64_t early_finish_max_minutes = 0;
  std::int64_t early_finish_ignore_educator_exit = 0;
  std::int64_t contact_phone_enabled = 0;
  std::int64_t early_start_enabled = 0;
  std::int64_t early_start_max_minutes = 0;
};
Result<TenantSettingsRow> select_tenant_settings(Connection& c);
Result<void> update_tenant(Connection& c, std::string_view tenant);
Result<void> update_service_urls(Connection& c, const std::optional<std::string>& relay_url,
                                 const std::optional<std::string>& presence_url);
Result<std::int64_t> select_polling_interval(Connection& c);
Result<std::int64_t> select_keep_awake(Connection& c);
// Whether the Zuv recovery may re-point the stored address by itself (`zuv_auto_repoint`).
Result<bool> select_zuv_auto_repoint(Connection& c);

struct MobileLinkRow {
  std::string access_code;
  std::string producer_jwt;
  std::string relay_url;
  std::string presence_url;
  std::string install_code;
  bool operator==(const MobileLinkRow&) const = default;
};
Result<std::optional<MobileLinkRow>> select_mobile_link(Connection& c);

Result<void> ensure_app_settings_row(Pool& pool);
Result<std::string> load_ecop_transport(Pool& pool);
Result<std::string> load_tenant(Pool& pool);
Result<std::string> select_external_provider(Pool& pool);
Result<std::int64_t> update_external_provider(Pool& pool, std::string_view provider);
Result<std::string> load_notification_mode(Pool& pool);
Result<std::optional<MobileLinkRow>> select_mobile_link(Pool& pool);

}  // namespace quorel::db
