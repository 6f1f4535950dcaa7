#include "plan_import/provider_settings.hpp"

#include "db/pool.hpp"
#include "db/queries/row.hpp"
#include "db/queries/settings_rows.hpp"
#include "plan_import/provider_kind.hpp"

namespace quorel::plan_import {

std::expected<void, std::string> set_external_provider(db::Pool& pool, std::string_view provider) {
  if (!parse_provider_kind(provider)) return std::unexpected(std::string("invalid_provider"));
  return db::on_pool(pool, [&](db::Connection& c) -> std::expected<void, std::string> {
    if (auto r = db::ensure_app_settings_row(c); !r) return std::unexpected(r.error());
    if (auto r = db::update_external_provider(c, provider); !r) return std::unexpected(r.error());
    return {};
  });
}

std::expected<void, std::string> remove_external_provider(db::Pool& pool) {
  return db::on_pool(pool, [&](db::Connection& c) -> std::expected<void, std::string> {
    auto tx = db::Transaction::immediate(c);
    if (!tx) return std::unexpected(tx.error());
    if (auto r = db::ensure_app_settings_row(c); !r) return std::unexpected(r.error());
    auto current = db::select_external_provider(c);
    if (!current) return std::unexpected(current.error());
    if (parse_provider_kind(*current)) {
      if (auto r = c.execute("DELETE FROM provider_credentials WHERE provider = ?", *current); !r)
        return std::unexpected(r.error());
    }
    if (auto r = db::update_external_provider(c, ""); !r) return std::unexpected(r.error());
    if (auto r = tx->commit(); !r) return std::unexpected(r.error());
    return {};
  });
}

std::expected<void, std::string> set_ecop_transport(db::Pool& pool, std::string_view transport) {
  if (!is_ecop_transport_name(transport)) return std::unexpected(std::string("invalid_transport"));
  return db::on_pool(pool, [&](db::Connection& c) -> std::expected<void, std::string> {
    if (auto r = db::ensure_app_settings_row(c); !r) return std::unexpected(r.error());
    if (auto r = c.execute("UPDATE app_settings SET ecop_transport = ?, updated_at = datetime('now') WHERE id = 1",
                           transport);
        !r)
      return std::unexpected(r.error());
    return {};
  });
}

}  // namespace quorel::plan_import
