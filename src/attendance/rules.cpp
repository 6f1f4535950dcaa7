#include "attendance/rules.hpp"

#include "db/pool.hpp"
#include "db/queries/settings_rows.hpp"
#include "log/log.hpp"
#include "runtime/runtime.hpp"
#include "util/calendar.hpp"
#include "wire/text.hpp"

namespace quorel::attendance {

namespace {

const std::string& rules_log_target() {
  static const std::string t = log::target("comparison");
  return t;
}

db::DayComputeRules rules_from_settings(const db::TenantSettingsRow& s) {
  return db::DayComputeRules{s.late_start_enabled != 0,
                             s.late_start_max_minutes,
                             s.early_finish_enabled != 0,
                             s.early_finish_max_minutes,
                             s.early_finish_ignore_educator_exit != 0,
                             s.early_start_enabled != 0,
                             s.early_start_max_minutes};
}

// The settings step, after the override found none or could not be read.
template <class ReadSettings>
db::DayComputeRules from_settings_or_builtin(const std::string& day, ReadSettings read) {
  auto settings = read();
  if (settings) return rules_from_settings(*settings);
  log::error(rules_log_target(), "tenant okunamadı; varsayılanlar kullanılıyor",
             {{"date", day}, {"e", settings.error()}});
  return kBuiltinDayRules;
}

}  // namespace

db::DayComputeRules load_day_compute_rules(db::Connection& c, std::chrono::year_month_day date) {
  const std::string day = util::date_text(date);
  auto found = db::select_day_compute_override(c, date);
  if (found && *found) return **found;
  if (!found) {
    log::error(rules_log_target(), "gün-bazlı hesap kuralı okunamadı; tenant ayarlarına düşülüyor",
               {{"date", day}, {"e", found.error()}});
  }
  return from_settings_or_builtin(day, [&] { return db::select_tenant_settings(c); });
}

db::DayComputeRules load_day_compute_rules(db::Pool& pool, std::chrono::year_month_day date) {
  const std::string day = util::date_text(date);
  auto found = db::select_day_compute_override(pool, date);
  if (found && *found) return **found;
  if (!found) {
    log::error(rules_log_target(), "gün-bazlı hesap kuralı okunamadı; tenant ayarlarına düşülüyor",
               {{"date", day}, {"e", found.error()}});
  }
  return from_settings_or_builtin(day, [&]() -> db::Result<db::TenantSettingsRow> {
    auto conn = pool.acquire();
    if (!conn) return std::unexpected(conn.error());
    return db::select_tenant_settings(**conn);
  });
}

std::optional<std::chrono::year_month_day> local_today(std::chrono::system_clock::time_point now) {
  auto day = std::chrono::floor<std::chrono::days>(now + util::kLocalOffset);
  std::chrono::year_month_day ymd{day};
  // Years the calendar and the date texts cannot hold are no "today".
  if (!ymd.ok() || ymd.year() < std::chrono::year{0} || ymd.year() > std::chrono::year{9999}) return std::nullopt;
  return ymd;
}

db::DayComputeRules with_today_rule(db::DayComputeRules rules, std::chrono::year_month_day date,
                                    std::chrono::system_clock::time_point now) {
  if (local_today(now) != date) rules.early_finish_ignore_educator_exit = false;
  return rules;
}

db::DayComputeRules load_day_compute_rules_for_recompute(db::Pool& pool, std::chrono::year_month_day date,
                                                         std::chrono::system_clock::time_point now) {
  return with_today_rule(load_day_compute_rules(pool, date), date, now);
}

runtime::awaitable<db::DayComputeRules> load_day_compute_rules_async(std::shared_ptr<db::Pool> pool,
                                                                     std::chrono::year_month_day date,
                                                                     std::shared_ptr<runtime::Clock> clock) {
  auto job = [pool, date] { return load_day_compute_rules(*pool, date); };
  auto rules = co_await runtime::spawn_blocking(std::move(job));
  co_return with_today_rule(rules, date, clock->system_now());
}

}  // namespace quorel::attendance
