#include "db/queries/settings_rows.hpp"

#include "db/queries/row.hpp"

namespace quorel::db {

Result<void> ensure_app_settings_row(Connection& c) {
  auto r = c.execute("INSERT OR IGNORE INTO app_settings (id) VALUES (1)");
  if (!r) return std::unexpected(r.error());
  return {};
}

Result<std::string> load_ecop_transport(Connection& c) {
  return query_one_value<std::string>(c, "SELECT ecop_transport FROM app_settings WHERE id = 1");
}

Result<std::string> load_tenant(Connection& c) {
  return query_one_value<std::string>(c, "SELECT tenant FROM app_settings WHERE id = 1");
}

Result<std::string> select_external_provider(Connection& c) {
  return query_one_value<std::string>(c, "SELECT external_provider FROM app_settings WHERE id = 1");
}

Result<std::int64_t> update_external_provider(Connection& c, std::string_view provider) {
  return c.execute("UPDATE app_settings SET external_provider = ?, updated_at = datetime('now') WHERE id = 1",
                   provider);
}

Result<std::string> load_notification_mode(Connection& c) {
  if (auto r = ensure_app_settings_row(c); !r) return std::unexpected(r.error());
  return query_one_value<std::string>(c, "SELECT notification_mode FROM app_settings WHERE id = 1");
}

Result<std::optional<MobileLinkRow>> select_mobile_link(Connection& c) {
  return query_optional<MobileLinkRow>(
      c, "SELECT access_code, producer_jwt, relay_url, presence_url, install_code FROM mobile_link WHERE id = 1",
      [](const RowReader& r) {
        using R = MobileLinkRow;
        return read_fields(r, R{}, std::pair{&R::access_code, "access_code"}, std::pair{&R::producer_jwt, "producer_jwt"},
                           std::pair{&R::relay_url, "relay_url"}, std::pair{&R::presence_url, "presence_url"},
                           std::pair{&R::install_code, "install_code"});
      });
}

Result<std::string> load_ecop_transport(Pool& pool) {
  return on_pool(pool, [](Connection& c) { return load_ecop_transport(c); });
}
Result<std::string> load_tenant(Pool& pool) {
  return on_pool(pool, [](Connection& c) { return load_tenant(c); });
}
Result<std::string> select_external_provider(Pool& pool) {
  return on_pool(pool, [](Connection& c) { return select_external_provider(c); });
}
Result<std::int64_t> update_external_provider(Pool& pool, std::string_view provider) {
  return on_pool(pool, [&](Connection& c) { return update_external_provider(c, provider); });
}
Result<std::string> load_notification_mode(Pool& pool) {
  return on_pool(pool, [](Connection& c) { return load_notification_mode(c); });
}
Result<std::optional<MobileLinkRow>> select_mobile_link(Pool& pool) {
  return on_pool(pool, [](Connection& c) { return select_mobile_link(c); });
}

}  // namespace quorel::db
