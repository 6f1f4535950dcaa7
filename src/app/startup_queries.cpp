#include "app/startup_queries.hpp"

#include "db/pool.hpp"
#include "db/queries/credentials.hpp"
#include "db/queries/settings_rows.hpp"

#include <cstdint>
#include <optional>

namespace quorel::app {

namespace {

// The length of the white-space character at the start of s, or 0.
std::size_t space_at_front(std::string_view s) {
  if (s.empty()) return 0;
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  if (s.size() >= 2 && c == 0xc2 && (b(1) == 0x85 || b(1) == 0xa0)) return 2;
  if (s.size() >= 3) {
    std::uint32_t cp = ((c & 0x0fu) << 12) | ((b(1) & 0x3fu) << 6) | (b(2) & 0x3fu);
    if ((c & 0xf0) == 0xe0 && (cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 ||
                               cp == 0x202f || cp == 0x205f || cp == 0x3000))
      return 3;
  }
  return 0;
}

// The length of the white-space character at the end of s, or 0.
std::size_t space_at_back(std::string_view s) {
  for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    auto tail = s.substr(s.size() - n);
    if (space_at_front(tail) == n) return n;
  }
  return 0;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
  while (auto n = space_at_front(text)) text.remove_prefix(n);
  while (auto n = space_at_back(text)) text.remove_suffix(n);
  return text;
}

StartupQueries database_startup_queries() {
  StartupQueries q;
  q.has_zuv_credentials = [](db::Pool& pool) -> std::expected<bool, std::string> {
    auto row = db::select_zuv_credentials(pool);
    if (!row) return std::unexpected(row.error());
    return row->has_value();
  };
  q.tenant_ok = [](db::Pool& pool) -> std::expected<bool, std::string> {
    auto conn = pool.acquire();
    if (!conn) return std::unexpected(conn.error());
    if (auto r = db::ensure_app_settings_row(**conn); !r) return std::unexpected(r.error());
    auto tenant = db::load_tenant(**conn);
    if (!tenant) return std::unexpected(tenant.error());
    return !trim_unicode_space(*tenant).empty();
  };
  // Until the local users service exists, its count is read here.
  q.count_users = [](db::Pool& pool) -> std::expected<std::int64_t, std::string> {
    auto conn = pool.acquire();
    if (!conn) return std::unexpected(conn.error());
    auto n = (*conn)->query_value<std::int64_t>("SELECT COUNT(*) FROM users");
    if (!n) return std::unexpected(n.error());
    return n->value_or(0);
  };
  return q;
}

}  // namespace quorel::app
