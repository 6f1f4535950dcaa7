// The apply steps of the providers written row by row (Lila, eÇop over MySQL): read the day, order
// the writes, write in passes while they progress, read the day back and check every row.
#pragma once

#include "lesson_hours/saat.hpp"
#include "runtime/condition.hpp"

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorel::lesson_hours {

// A day of the provider: every record id with the start it holds (none when it holds none).
using SaatDayStarts = std::unordered_map<std::string, std::optional<SaatTime>>;

// A write that failed: its text, and whether the provider may hold the new time all the same (the
// answer never came and could not be settled). Such a row is never written again: a later failure
// would replace the one text that says the record may still change.
struct SaatWriteFailure {
  std::string message;
  bool outcome_unknown = false;
};

// The hooks of one route over one open connection.
struct SaatRowRoute {
  std::function<runtime::awaitable<std::expected<SaatDayStarts, std::string>>()> read_day;
  std::function<runtime::awaitable<std::expected<void, SaatWriteFailure>>(const ApplyItemView& row, SaatTime start)>
      write;
  std::string verify_failed;  // "doğrulama başarısız: … değeri güncellenmedi"
  // An id absent from a day that was read fails before any write (ids that name one lesson of
  // the day, such as eÇop's): writing it would touch a lesson of another day.
  bool missing_id_is_not_found = false;
};

// Rows of another date than `date` fail with kSaatRowNotFound and are never written. A row whose
// write failed is tried again after a pass that wrote another, unless its outcome is unknown.
runtime::awaitable<std::vector<SaatApplyResult>> apply_saat_rows(std::span<const ApplyItemView> rows,
                                                                 std::chrono::year_month_day date,
                                                                 const SaatRowRoute& route);

}  // namespace quorel::lesson_hours
