#include "db/queries/day_rules.hpp"

#include "db/queries/row.hpp"
#include "wire/text.hpp"

namespace quorel::db {

Result<DayComputeRules> read_day_compute_rules(const RowReader& r) {
  using D = DayComputeRules;
  return read_fields(r, D{}, std::pair{&D::late_start_enabled, "late_start_enabled"},
                     std::pair{&D::late_start_max_minutes, "late_start_max_minutes"},
                     std::pair{&D::early_finish_enabled, "early_finish_enabled"},
                     std::pair{&D::early_finish_max_minutes, "early_finish_max_minutes"},
                     std::pair{&D::early_finish_ignore_educator_exit, "early_finish_ignore_educator_exit"},
                     std::pair{&D::early_start_enabled, "early_start_enabled"},
                     std::pair{&D::early_start_max_minutes, "early_start_max_minutes"});
}

Result<std::optional<DayComputeRules>> select_day_compute_override(Connection& c, std::chrono::year_month_day date) {
  return query_optional<DayComputeRules>(c,
                                         "SELECT late_start_enabled, late_start_max_minutes,\n"
                                         "early_finish_enabled, early_finish_max_minutes,\n"
                                         "early_finish_ignore_educator_exit,\n"
                                         "early_start_enabled, early_start_max_minutes\n"
                                         "FROM day_compute_overrides WHERE date = ?",
                                         read_day_compute_rules, date);
}

Result<std::optional<DayComputeRules>> select_day_compute_override(Pool& pool, std::chrono::year_month_day date) {
  return on_pool(pool, [&](Connection& c) { return select_day_compute_override(c, date); });
}

}  // namespace quorel::db
