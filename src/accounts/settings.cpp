#include "accounts/settings.hpp"

#include "db/pool.hpp"
#include "db/queries/row.hpp"
#include "db/queries/settings_rows.hpp"
#include "log/log.hpp"

namespace quorel::accounts {

namespace {

const std::string& settings_target() {
  static const std::string t = log::target("service::settings");
  return t;
}

template <class T>
TenantResult<T> db_error(std::string text) {
  return std::unexpected(TenantError::db(std::move(text)));
}

// The row's integers narrowed as the configuration carries them: the low bits, no range check
// (the schema bounds every narrowed column but the port).
TenantConfig to_config(db::TenantSettingsRow r) {
  auto u8 = [](std::int64_t v) { return static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) & 0xff); };
  TenantConfig c;
  c.tenant = std::move(r.tenant);
  c.desktop_port = static_cast<std::uint16_t>(static_cast<std::uint64_t>(r.desktop_port) & 0xffff);
  c.preferred_subnet = std::move(r.preferred_subnet);
  c.presence_url = std::move(r.presence_url);
  c.relay_url = std::move(r.relay_url);
  c.working_hours_start = std::move(r.working_hours_start);
  c.working_hours_end = std::move(r.working_hours_end);
  c.working_weekdays = u8(r.working_weekdays);
  c.grid_minutes = u8(r.grid_minutes);
  c.educator_min_break_minutes = u8(r.educator_min_break_minutes);
  c.student_min_break_minutes = u8(r.student_min_break_minutes);
  c.late_start_enabled = r.late_start_enabled != 0;
  c.late_start_max_minutes = u8(r.late_start_max_minutes);
  c.early_finish_enabled = r.early_finish_enabled != 0;
  c.early_finish_max_minutes = u8(r.early_finish_max_minutes);
  c.early_finish_ignore_educator_exit = r.early_finish_ignore_educator_exit != 0;
  c.early_start_enabled = r.early_start_enabled != 0;
  c.early_start_max_minutes = u8(r.early_start_max_minutes);
  c.contact_phone_enabled = r.contact_phone_enabled != 0;
  return c;
}

// Code points of well-formed UTF-8 (every std::string_view we get here came from a JSON string).
std::size_t code_points(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char ch : s) n += (ch & 0xC0) != 0x80;
  return n;
}

}  // namespace

std::string TenantError::to_string() const {
  return kind == Kind::invalid_format ? std::string("invalid tenant format") : detail;
}

TenantResult<void> ensure_app_settings_row(db::Pool& pool) {
  auto r = db::ensure_app_settings_row(pool);
  if (!r) return db_error<void>(r.error());
  return {};
}

TenantResult<TenantConfig> read_tenant_settings_row(db::Connection& c) {
  auto row = db::select_tenant_settings(c);
  if (!row) return db_error<TenantConfig>(row.error());
  return to_config(std::move(*row));
}

TenantResult<TenantConfig> read_tenant_settings_row(db::Pool& pool) {
  auto conn = pool.acquire();
  if (!conn) return db_error<TenantConfig>(conn.error());
  return read_tenant_settings_row(**conn);
}

TenantResult<TenantConfig> load_app_settings(db::Connection& c) {
  if (auto r = db::ensure_app_settings_row(c); !r) return db_error<TenantConfig>(r.error());
  return accounts::read_tenant_settings_row(c);
}

TenantResult<TenantConfig> load_app_settings(db::Pool& pool) {
  if (auto r = accounts::ensure_app_settings_row(pool); !r) return std::unexpected(r.error());
  return accounts::read_tenant_settings_row(pool);
}

bool tenant_format_ok(std::string_view tenant) {
  if (tenant.find_first_of("\r\n") != std::string_view::npos) return false;
  return code_points(tenant) <= 128;
}

TenantResult<TenantConfig> set_tenant(db::Pool& pool, std::string_view tenant) {
  if (!tenant.empty() && !tenant_format_ok(tenant)) return std::unexpected(TenantError::invalid_format());
  if (auto r = accounts::ensure_app_settings_row(pool); !r) return std::unexpected(r.error());
  auto w = db::on_pool(pool, [&](db::Connection& c) { return db::update_tenant(c, tenant); });
  if (!w) return db_error<TenantConfig>(w.error());
  return accounts::load_app_settings(pool);
}

TenantResult<TenantConfig> update_service_urls(db::Pool& pool, const std::optional<std::string>& relay_url,
                                              const std::optional<std::string>& presence_url) {
  if (auto r = accounts::ensure_app_settings_row(pool); !r) return std::unexpected(r.error());
  auto w = db::on_pool(pool, [&](db::Connection& c) { return db::update_service_urls(c, relay_url, presence_url); });
  if (!w) return db_error<TenantConfig>(w.error());
  return accounts::load_app_settings(pool);
}

std::uint64_t load_polling_interval(db::Pool& pool) {
  if (auto r = accounts::ensure_app_settings_row(pool); !r) {
    log::warn(settings_target(), "app_settings ensure failed while loading polling interval: " + r.error().to_string());
    return 1;
  }
  auto v = db::on_pool(pool, [](db::Connection& c) { return db::select_polling_interval(c); });
  if (!v) return 1;
  // A negative value, read as unsigned, is very large and gives 60.
  auto secs = static_cast<std::uint64_t>(*v);
  if (secs == 0) return 1;
  return secs >= 60 ? 60 : secs;
}

bool load_keep_awake(db::Pool& pool) {
  if (auto r = accounts::ensure_app_settings_row(pool); !r) {
    log::warn(settings_target(), "app_settings ensure failed while loading keep-awake: " + r.error().to_string());
    return true;
  }
  auto v = db::on_pool(pool, [](db::Connection& c) { return db::select_keep_awake(c); });
  if (!v) return true;
  return *v != 0;
}

}  // namespace quorel::accounts
