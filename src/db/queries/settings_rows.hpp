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

struct MobileLinkRow {
  std::string access_code;
  std::string producer_jwt;
  std::string relay_url;
  std::string presence_url;
  std::string install_code;
  bool operator==(const MobileLinkRow&) const = default;
};
Result<std::optional<MobileLinkRow>> select_mobile_link(Connection& c);

Result<std::string> load_ecop_transport(Pool& pool);
Result<std::string> load_tenant(Pool& pool);
Result<std::string> select_external_provider(Pool& pool);
Result<std::int64_t> update_external_provider(Pool& pool, std::string_view provider);
Result<std::string> load_notification_mode(Pool& pool);
Result<std::optional<MobileLinkRow>> select_mobile_link(Pool& pool);

}  // namespace quorel::db
