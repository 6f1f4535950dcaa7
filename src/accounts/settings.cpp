#include "accounts/settings.hpp"

#include "db/pool.hpp"
#include "db/queries/row.hpp"
#include "db/queries/settings_rows.hpp"
#include "log/log.hpp"
#include "util/calendar.hpp"
#include "util/parsers.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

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

std::expected<TenantConfig, std::string> set_planning_config(db::Pool& pool, const SetPlanningConfigBody& body) {
  auto start = util::parse_clock_time(body.working_hours_start, util::ClockForm::lenient);
  if (!start) return std::unexpected(util::HhmmError{body.working_hours_start}.message());
  auto end = util::parse_clock_time(body.working_hours_end, util::ClockForm::lenient);
  if (!end) return std::unexpected(util::HhmmError{body.working_hours_end}.message());
  const auto from = start->count();
  const auto to = end->count();
  if (to <= from) return std::unexpected(std::string("end must be greater than start"));
  if (to - from < 40) return std::unexpected(std::string("window must be at least 40 minutes"));
  if ((body.working_weekdays & 0x7f) == 0) return std::unexpected(std::string("at least one working weekday required"));
  switch (body.grid_minutes) {
    case 5: case 10: case 15: case 20: case 30: case 60: break;
    default: return std::unexpected(std::string("grid_minutes must be one of 5, 10, 15, 20, 30, 60"));
  }
  if (auto r = accounts::ensure_app_settings_row(pool); !r) return std::unexpected(r.error().to_string());
  // Plan validation reads these columns strictly as "HH:MM": "7:30" or "+07:30" stored as typed
  // would make every later plan save fail.
  auto w = pool.execute(
      "UPDATE app_settings\n"
      "SET working_hours_start=?1,\n"
      "working_hours_end=?2,\n"
      "working_weekdays=?3,\n"
      "grid_minutes=?4,\n"
      "educator_min_break_minutes=?5,\n"
      "student_min_break_minutes=?5,\n"
      "updated_at=datetime('now')\n"
      "WHERE id=1",
      util::hhmm(*start), util::hhmm(*end), std::int64_t{body.working_weekdays}, std::int64_t{body.grid_minutes},
      std::int64_t{10});
  if (!w) return std::unexpected(w.error());
  auto read = accounts::load_app_settings(pool);
  if (!read) return std::unexpected(read.error().to_string());
  return std::move(*read);
}

std::expected<TenantConfig, std::string> set_attendance_correction(db::Pool& pool,
                                                                  const SetAttendanceCorrectionBody& body) {
  for (auto v : {body.late_start_max_minutes, body.early_start_max_minutes, body.early_finish_max_minutes}) {
    if (v > 120) return std::unexpected(TenantError::invalid_format().to_string());
  }
  if (auto r = accounts::ensure_app_settings_row(pool); !r) return std::unexpected(r.error().to_string());
  auto w = pool.execute(
      "UPDATE app_settings\n"
      "SET late_start_enabled=?1,\n"
      "late_start_max_minutes=?2,\n"
      "early_finish_enabled=?3,\n"
      "early_finish_max_minutes=?4,\n"
      "early_finish_ignore_educator_exit=?5,\n"
      "early_start_enabled=?6,\n"
      "early_start_max_minutes=?7,\n"
      "updated_at=datetime('now')\n"
      "WHERE id=1",
      body.late_start_enabled, std::int64_t{body.late_start_max_minutes}, body.early_finish_enabled,
      std::int64_t{body.early_finish_max_minutes}, body.early_finish_ignore_educator_exit, body.early_start_enabled,
      std::int64_t{body.early_start_max_minutes});
  if (!w) return std::unexpected(w.error());
  auto read = accounts::load_app_settings(pool);
  if (!read) return std::unexpected(read.error().to_string());
  return std::move(*read);
}

nlohmann::json planning_config_audit_data(const SetPlanningConfigBody& body) {
  return nlohmann::json{{"working_hours_start", body.working_hours_start},
                        {"working_hours_end", body.working_hours_end},
                        {"working_weekdays", body.working_weekdays},
                        {"grid_minutes", body.grid_minutes}};
}

nlohmann::json attendance_correction_audit_data(const SetAttendanceCorrectionBody& body) {
  return nlohmann::json{{"late_start_enabled", body.late_start_enabled},
                        {"late_start_max_minutes", body.late_start_max_minutes},
                        {"early_finish_enabled", body.early_finish_enabled},
                        {"early_finish_max_minutes", body.early_finish_max_minutes},
                        {"early_finish_ignore_educator_exit", body.early_finish_ignore_educator_exit},
                        {"early_start_enabled", body.early_start_enabled},
                        {"early_start_max_minutes", body.early_start_max_minutes}};
}

std::expected<std::string, std::string> load_notification_mode(db::Pool& pool) {
  return db::load_notification_mode(pool);
}

std::expected<std::string, std::string> set_notification_mode(db::Pool& pool, std::string_view mode) {
  if (mode != "always" && mode != "when_closed" && mode != "off") return std::unexpected(std::string("invalid value for mode"));
  if (auto r = accounts::ensure_app_settings_row(pool); !r) return std::unexpected(r.error().to_string());
  auto w = pool.execute(
      "UPDATE app_settings\n"
      "SET notification_mode = ?1,\n"
      "updated_at = datetime('now')\n"
      "WHERE id = 1",
      std::string(mode));
  if (!w) return std::unexpected(w.error());
  return db::load_notification_mode(pool);
}

PlanFilterPrefs load_plan_filter_prefs(db::Pool& pool) {
  PlanFilterPrefs out;
  auto conn = pool.acquire();
  if (!conn) return out;
  auto st = (*conn)->prepare("SELECT plan_filter_only_entry, plan_filter_only_planned FROM app_settings WHERE id = 1");
  if (!st) return out;
  auto row = st->step();
  if (!row || !*row) return out;
  if (st->column_type(0) != db::ValueType::integer || st->column_type(1) != db::ValueType::integer) return out;
  out.only_entry = st->get<std::int64_t>(0) != 0;
  out.only_planned = st->get<std::int64_t>(1) != 0;
  return out;
}

std::expected<void, std::string> set_plan_filter_prefs(db::Pool& pool, const PlanFilterPrefs& prefs) {
  // Without the row the update would change nothing and still report success.
  if (auto r = accounts::ensure_app_settings_row(pool); !r) return std::unexpected(r.error().to_string());
  auto w = pool.execute(
      "UPDATE app_settings SET plan_filter_only_entry = ?1, plan_filter_only_planned = ?2, "
      "updated_at = datetime('now') WHERE id = 1",
      prefs.only_entry, prefs.only_planned);
  if (!w) return std::unexpected(w.error());
  return {};
}

std::expected<void, std::string> store_keep_awake(db::Pool& pool, bool enabled) {
  if (auto r = accounts::ensure_app_settings_row(pool); !r) return std::unexpected(r.error().to_string());
  auto w = pool.execute("UPDATE app_settings SET keep_awake_enabled = ?1, updated_at = datetime('now') WHERE id = 1",
                        enabled);
  if (!w) return std::unexpected(w.error());
  return {};
}

std::uint64_t bound_polling_interval(std::uint64_t seconds) {
  if (seconds == 0) return 1;
  return seconds > 60 ? 60 : seconds;
}

std::expected<PollingIntervalChange, std::string> store_polling_interval(db::Pool& pool, std::uint64_t seconds) {
  PollingIntervalChange change;
  if (auto before = db::on_pool(pool, [](db::Connection& c) { return db::select_polling_interval(c); })) {
    change.before = *before;
  }
  change.after = bound_polling_interval(seconds);
  if (auto r = accounts::ensure_app_settings_row(pool); !r) return std::unexpected(r.error().to_string());
  auto w = pool.execute(
      "UPDATE app_settings SET polling_interval_seconds = ?1, updated_at = datetime('now') WHERE id = 1",
      static_cast<std::int64_t>(change.after));
  if (!w) return std::unexpected(w.error());
  return change;
}

}  // namespace quorel::accounts
