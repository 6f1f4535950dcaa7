// The lesson-hour phase of a plan check: the provider's preview asked day by day over the
// evaluable days, stopping early on a credential failure or a failure that keeps repeating.
#pragma once

#include "lesson_hours/records.hpp"
#include "plan_check/records.hpp"
#include "plan_import/provider_kind.hpp"
#include "runtime/condition.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorel::plan_check {

// One progress step of a run: a phase, and for the per-day phases the date with its 1-based
// position among `total`.
struct CheckProgress {
  std::string phase;
  std::optional<std::string> day;
  std::uint32_t index = 0;
  std::uint32_t total = 0;
  bool operator==(const CheckProgress&) const = default;
};
// Must not block and never fails the run.
using ProgressSink = std::function<void(const CheckProgress&)>;

using SaatPreviewResult = std::expected<std::vector<lesson_hours::SaatPreviewRow>, std::string>;
using SaatPreviewFn =
    std::function<runtime::awaitable<SaatPreviewResult>(plan_import::ProviderKind, std::chrono::year_month_day)>;

struct SaatPhaseResult {
  // One per evaluable day, in order; none where the phase gave no result.
  std::vector<std::optional<SaatCheckDay>> days;
  // Set when the check was given up as a whole (unknown provider, or a stop on the first day).
  std::optional<CheckFailure> failure;
};

// A credential failure stops the phase; so does the same failure text on three evaluable days in a
// row. Stopping on the first day gives the check up; stopping later marks that day and every later
// one with the failure and keeps the earlier days' results.
runtime::awaitable<SaatPhaseResult> run_saat_phase(std::string provider,
                                                   std::vector<std::chrono::year_month_day> evaluable,
                                                   SaatPreviewFn preview, ProgressSink progress);

}  // namespace quorel::plan_check
