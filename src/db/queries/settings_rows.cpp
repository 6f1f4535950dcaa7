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

namespace {

// A NULL in a required column of the settings row reads as the type's empty value.
template <class T>
Result<T> or_empty(const RowReader& r, const char* column) {
  auto v = r.get<std::optional<T>>(column);
  if (!v) return std::unexpected(v.error());
  return v->value_or(T{});
}

template <class T>
Result<void> take(const RowReader& r, const char* column, T& out) {
  if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    auto v = r.get<T>(column);
    if (!v) return std::unexpected(v.error());
    out = std::move(*v);
  } else {
    auto v = or_empty<T>(r, column);
    if (!v) return std::unexpected(v.error());
    out = std::move(*v);
  }
  return {};
}

template <class... F>
Result<void> take_all(const RowReader& r, TenantSettingsRow& row, std::pair<F TenantSettingsRow::*, const char*>... f) {
  Result<void> out;
  ((out = out ? take(r, f.second, row.*(f.first)) : out), ...);
  return out;
}

}  // namespace

Result<TenantSettingsRow> select_tenant_settings(Connection& c) {
  using T = TenantSettingsRow;
  TenantSettingsRow row;
  // One statement that must yield the row, read into the fields named.
  auto read_into = [&](std::string_view sql, auto... fields) -> Result<void> {
    auto found = query_optional<bool>(c, sql, [&](const RowReader& r) -> Result<bool> {
      auto ok = take_all(r, row, fields...);
      if (!ok) return std::unexpected(ok.error());
      return true;
    });
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::unexpected(std::string(kNoRows));
    return {};
  };
  auto first = read_into(
      "SELECT tenant, desktop_port, preferred_subnet, presence_url, relay_url, working_hours_start, "
      "working_hours_end, working_weekdays, grid_minutes, educator_min_break_minutes, student_min_break_minutes, "
      "late_start_enabled, late_start_max_minutes, early_finish_enabled, early_finish_max_minutes "
      "FROM app_settings WHERE id=1",
      std::pair{&T::tenant, "tenant"}, std::pair{&T::desktop_port, "desktop_port"},
      std::pair{&T::preferred_subnet, "preferred_subnet"}, std::pair{&T::presence_url, "presence_url"},
      std::pair{&T::relay_url, "relay_url"}, std::pair{&T::working_hours_start, "working_hours_start"},
      std::pair{&T::working_hours_end, "working_hours_end"}, std::pair{&T::working_weekdays, "working_weekdays"},
      std::pair{&T::grid_minutes, "grid_minutes"},
      std::pair{&T::educator_min_break_minutes, "educator_min_break_minutes"},
      std::pair{&T::student_min_break_minutes, "student_min_break_minutes"},
      std::pair{&T::late_start_enabled, "late_start_enabled"},
      std::pair{&T::late_start_max_minutes, "late_start_max_minutes"},
      std::pair{&T::early_finish_enabled, "early_finish_enabled"},
      std::pair{&T::early_finish_max_minutes, "early_finish_max_minutes"});
  if (!first) return std::unexpected(first.error());
  auto second = read_into(
      "SELECT early_finish_ignore_educator_exit, contact_phone_enabled, early_start_enabled, early_start_max_minutes "
      "FROM app_settings WHERE id=1",
      std::pair{&T::early_finish_ignore_educator_exit, "early_finish_ignore_educator_exit"},
      std::pair{&T::contact_phone_enabled, "contact_phone_enabled"},
      std::pair{&T::early_start_enabled, "early_start_enabled"},
      std::pair{&T::early_start_max_minutes, "early_start_max_minutes"});
  if (!second) return std::unexpected(second.error());
  return row;
}

Result<void> update_tenant(Connection& c, std::string_view tenant) {
  auto r = c.execute("UPDATE app_settings SET tenant=?1, updated_at=datetime('now') WHERE id=1", tenant);
  if (!r) return std::unexpected(r.error());
  return {};
}

Result<void> update_service_urls(Connection& c, const std::optional<std::string>& relay_url,
                                 const std::optional<std::string>& presence_url) {
  auto r = c.execute("UPDATE app_settings SET relay_url=?1, presence_url=?2, updated_at=datetime('now') WHERE id=1",
                     relay_url, presence_url);
  if (!r) return std::unexpected(r.error());
  return {};
}

namespace {
// One integer column of the settings row; a NULL reads as 0.
Result<std::int64_t> settings_integer(Connection& c, std::string_view sql) {
  auto v = query_one_value<std::optional<std::int64_t>>(c, sql);
  if (!v) return std::unexpected(v.error());
  return v->value_or(0);
}
}  // namespace

Result<std::int64_t> select_polling_interval(Connection& c) {
  return settings_integer(c, "SELECT polling_interval_seconds FROM app_settings WHERE id=1");
}

Result<std::int64_t> select_keep_awake(Connection& c) {
  return settings_integer(c, "SELECT keep_awake_enabled FROM app_settings WHERE id=1");
}

Result<bool> select_zuv_auto_repoint(Connection& c) {
  auto v = settings_integer(c, "SELECT zuv_auto_repoint FROM app_settings WHERE id=1");
  if (!v) return std::unexpected(v.error());
  return *v != 0;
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

Result<void> ensure_app_settings_row(Pool& pool) {
  return on_pool(pool, [](Connection& c) { return ensure_app_settings_row(c); });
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
