// The plan check's run as the desktop command and the web route start it: the provider setting,
// the range, the one provider permit when the run reaches the provider, and its progress events.
#pragma once

#include "commands/command.hpp"
#include "commands/reply.hpp"
#include "db/fwd.hpp"
#include "plan_check/records.hpp"
#include "plan_check/saat_phase.hpp"  // plan_check::ProgressSink
#include "wire/record.hpp"

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace quorel::plan_check {
struct PlanCheckSources;
}
namespace quorel::runtime {
class Clock;
}

namespace quorel::commands {

struct CommandEntry;

// Two "%Y-%m-%d" dates as the plan-check commands take them; "range_invalid" when either is not
// a date. The order and the length of the range are the run's (and the applies') own checks.
std::expected<std::pair<std::chrono::year_month_day, std::chrono::year_month_day>, std::string> parse_check_range(
    std::string_view start, std::string_view end);

// The progress of a run or an apply as the "plan_check_progress" event; "run_id" added when the
// caller gave one.
plan_check::ProgressSink plan_check_progress_emitter(core::AppHandle app, std::optional<std::string> run_id);

// What both surfaces do around a run: the configured provider (a database failure is its text),
// the range, then the provider permit, only when `source` or `saat` is selected ("busy" when
// another provider operation holds it; given back however the run ends, a cancelled run
// included), and the run at the clock's present instant.
runtime::awaitable<std::expected<plan_check::PlanCheckReport, std::string>> run_plan_check_guarded(
    std::shared_ptr<db::Pool> pool, plan_check::PlanCheckSources sources, std::string start, std::string end,
    plan_check::CheckSelection checks, std::shared_ptr<runtime::Clock> clock,
    plan_check::ProgressSink progress);

// The desktop's arguments of a run: the web body's, the checks required.
struct PlanCheckRunArgs {
  std::string start;
  std::string end;
  plan_check::CheckSelection checks;
  std::optional<std::string> run_id;
};
QUOREL_WIRE_RECORD(PlanCheckRunArgs);

// plan_check_run (start, end, checks, runId): the report; the service's failure codes unchanged.
struct PlanCheckRun : Command<"plan_check_run", PlanCheckRunArgs, plan_check::PlanCheckReport> {};
// The web's second name for the same run (the comparison screen's); the desktop has no such command.
struct PlanCompareRun : Command<"plan_compare_run", PlanCheckRunArgs, plan_check::PlanCheckReport> {};

// The desktop entries of the commands above.
std::span<const CommandEntry> plan_check_commands();

}  // namespace quorel::commands
