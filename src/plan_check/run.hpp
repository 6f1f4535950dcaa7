// A plan check run: over a range of dates, the provider's lessons against the local plans, the
// lesson hours that would be written back, how settled each lesson's attendance is and the present
// students no camera-checked lesson covers, as one report.
#pragma once

#include "db/fwd.hpp"
#include "plan_check/records.hpp"
#include "plan_check/saat_phase.hpp"
#include "plan_check/sources.hpp"
#include "plan_import/error.hpp"
#include "plan_import/lesson.hpp"
#include "runtime/condition.hpp"
#include "wire/record.hpp"
#include "util/calendar.hpp"
#include "wire/text.hpp"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace quorel::plan_check {

// The text a failed provider fetch stands for: the codes of the kinds without a message of their
// own ("unknown_provider", "no_credentials", "login_failed", "person_unavailable"), else the
// message.
std::string fetch_error_code(const plan_import::PlanImportError& error);

// The provider's lessons and people of [start, end] through the sources' range fetch (which opens
// the stored access first), or the failure as fetch_error_code gives it.
runtime::awaitable<std::expected<plan_import::ImportFetchResult, std::string>> fetch_source_for_check(
    const PlanCheckSources& sources, std::string provider, std::chrono::year_month_day start,
    std::chrono::year_month_day end);

// A progress step as the interfaces receive it: {"phase"} alone before the fetch, else
// {"phase", "day", "index", "total"}.
nlohmann::json check_progress_json(const CheckProgress& progress);

// The web body of a run: the range as given, the checks (none when left out), and the caller's id
// for the run's progress events.
struct CheckBody {
  std::string start;
  std::string end;
  CheckSelection checks;
  std::optional<std::string> run_id;
};
QUOREL_WIRE_RECORD(CheckBody);

struct PlanCheckRequest {
  std::string provider;  // empty when none is configured
  std::chrono::year_month_day start;
  std::chrono::year_month_day end;
  CheckSelection checks;
};

// The checks one after another, day after day. A check that cannot run is given up and listed in
// `skipped`; the run fails only when nothing is left to run ("no_checks", "no_provider",
// "future_range" or the first reason given), on a bad range, or on a database failure (its text).
// `now` tells today (its date at +03:00) and which of today's lessons are still running. The
// progress sink is called in the run's own task and must not block.
runtime::awaitable<std::expected<PlanCheckReport, std::string>> run_plan_check(std::shared_ptr<db::Pool> pool,
                                                                               PlanCheckSources sources,
                                                                               PlanCheckRequest request,
                                                                               util::TimePoint now,
                                                                               ProgressSink progress);

}  // namespace quorel::plan_check
