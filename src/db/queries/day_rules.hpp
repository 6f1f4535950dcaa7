// The attendance rules of one date that replace the settings row's defaults.
#pragma once

#include "db/connection.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quorel::db {

class Pool;
class RowReader;

struct DayComputeRules {
  bool late_start_enabled = true;
  std::int64_t late_start_max_minutes = 20;
  bool early_finish_enabled = true;
  std::int64_t early_finish_max_minutes = 20;
  bool early_finish_ignore_educator_exit = false;
  bool early_start_enabled = false;
  std::int64_t early_start_max_minutes = 0;
  bool operator==(const DayComputeRules&) const = default;
};

// Reads the seven rule columns by name; a missing or undecodable column is an error.
Result<DayComputeRules> read_day_compute_rules(const RowReader& r);

// The override of a date, or nothing when the day follows the settings row.
Result<std::optional<DayComputeRules>> select_day_compute_override(Connection& c, std::chrono::year_month_day date);
Result<std::optional<DayComputeRules>> select_day_compute_override(Pool& pool, std::chrono::year_month_day date);

}  // namespace quorel::db
