#include "core/startup_queries.hpp"

#include "db/pool.hpp"
#include "db/queries/credentials.hpp"
#include "accounts/settings.hpp"
#include "accounts/users.hpp"
#include "util/utf8.hpp"

#include <cstdint>

namespace quorel::core {

StartupQueries database_startup_queries() {
  StartupQueries q;
  q.has_zuv_credentials = [](db::Pool& pool) -> std::expected<bool, std::string> {
    auto row = db::select_zuv_credentials(pool);
    if (!row) return std::unexpected(row.error());
    return row->has_value();
  };
  q.tenant_ok = [](db::Pool& pool) -> std::expected<bool, std::string> {
    auto config = accounts::load_app_settings(pool);
    if (!config) return std::unexpected(config.error().to_string());
    return !util::trim_white_space(config->tenant).empty();
  };
  q.count_users = [](db::Pool& pool) -> std::expected<std::int64_t, std::string> {
    auto n = accounts::count_users(pool);
    if (!n) return std::unexpected(accounts::local_user_error_text(n.error()));
    return *n;
  };
  return q;
}

}  // namespace quorel::core
