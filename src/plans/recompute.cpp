#include "plans/recompute.hpp"

#include "attendance/day.hpp"
#include "attendance/rules.hpp"
#include "log/log.hpp"
#include "util/calendar.hpp"
#include "wire/text.hpp"

namespace quorel::plans {

std::optional<std::chrono::year_month_day> date_of_plan_time(std::string_view text) {
  if (auto t = util::parse_rfc3339(text)) return util::local_date(t->instant);
  if (auto d = util::parse_date_checked(text)) return *d;
  return std::nullopt;
}

std::expected<void, std::string> recompute_date(db::Pool& pool, std::string_view text,
                                                std::chrono::system_clock::time_point now) {
  auto date = date_of_plan_time(text);
  if (!date) return {};
  return recompute_date(pool, *date, now);
}

std::expected<void, std::string> recompute_date(db::Pool& pool, std::chrono::year_month_day date,
                                                std::chrono::system_clock::time_point now) {
  auto rules = attendance::load_day_compute_rules_for_recompute(pool, date, now);
  auto stored = attendance::recompute_and_store_day(pool, rules, date, now);
  if (!stored) return std::unexpected(stored.error());
  return {};
}

void recompute_after_manual_plan(const std::shared_ptr<db::Pool>& pool, std::string_view iso,
                                 std::chrono::system_clock::time_point now) {
  if (!pool) return;
  auto done = recompute_date(*pool, iso, now);
  if (!done) {
    static const std::string target = log::target("commands::plans");
    log::error(target, "manuel plan sonrası anında recompute başarısız", {{"iso", std::string(iso)}, {"e", done.error()}});
  }
}

void recompute_after_manual_plan(const std::shared_ptr<db::Pool>& pool, std::chrono::year_month_day date,
                                 std::chrono::system_clock::time_point now) {
  if (!pool) return;
  auto done = recompute_date(*pool, date, now);
  if (!done) {
    static const std::string target = log::target("commands::plans");
    log::error(target, "manuel plan sonrası anında recompute başarısız",
               {{"iso", util::date_text(date)}, {"e", done.error()}});
  }
}

void recompute_day_of_timestamp(const runtime::Slot<attendance::AutoComputeSender>& auto_compute,
                                std::string_view text) {
  auto date = date_of_plan_time(text);
  if (!date) return;
  auto_compute.read([&](const attendance::AutoComputeSender* sender) {
    if (sender) sender->send(*date);  // a closed channel drops the date
  });
}

std::expected<std::vector<attendance::PlanDraft>, std::string> load_day_drafts_for_date(
    db::Pool& pool, std::chrono::year_month_day date, std::chrono::system_clock::time_point now) {
  auto today = attendance::local_today(now);
  const bool past_day = today && date < *today;
  auto drafts = attendance::build_day_drafts(pool, date, past_day, false);
  if (!drafts) return std::unexpected(drafts.error());
  return std::move(*drafts);
}

}  // namespace quorel::plans
