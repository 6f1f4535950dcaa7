// The desktop commands that apply a plan check's results: the local plans brought in line with
// the provider, and the confirmed lesson hours written into it.
#pragma once

#include "commands/command.hpp"
#include "wire/record.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The records are named, not used: their headers come with the units that read them.
namespace quorel::lesson_hours {
struct SaatApplySummary;
}
namespace quorel::plan_check {
struct ApplySaatBody;
struct PlanCheckRemoveResult;
}  // namespace quorel::plan_check

namespace quorel::commands {

struct CommandEntry;

// The desktop's arguments of a plan apply: the web body's, every one of them required.
struct ApplyPlansArgs {
  std::string start;
  std::string end;
  std::string expected_provider;
  bool create_local_unmatched = false;
  bool update_on_time_change = false;
  std::vector<std::int64_t> orphan_plan_ids;
};
QUOREL_WIRE_RECORD(ApplyPlansArgs);

// plan_check_apply_plans (start, end, expectedProvider, createLocalUnmatched, updateOnTimeChange,
// orphanPlanIds): the removal and import result; the touched days are queued for recompute.
struct PlanCheckApplyPlans : Command<"plan_check_apply_plans", ApplyPlansArgs, plan_check::PlanCheckRemoveResult> {};
// plan_check_apply_saat (start, end, expectedProvider, runId?, confirmed?): the write-back summary,
// with one plan_check_progress a day.
struct PlanCheckApplySaat
    : Command<"plan_check_apply_saat", plan_check::ApplySaatBody, lesson_hours::SaatApplySummary> {};
// The web's second names for the two (the comparison screen's); the desktop has no such commands.
struct PlanCompareApplyPlans
    : Command<"plan_compare_apply_plans", ApplyPlansArgs, plan_check::PlanCheckRemoveResult> {};
struct PlanCompareApplySaat
    : Command<"plan_compare_apply_saat", plan_check::ApplySaatBody, lesson_hours::SaatApplySummary> {};

// The audit actions of the two applies, written by the apply itself (plan_check/apply.hpp) through
// each side's outlet: the desktop's as the local user's, the web route's as its session's.
inline constexpr std::string_view kApplyPlansAudit = "plan_check.apply_plans";
inline constexpr std::string_view kApplySaatAudit = "plan_check.apply_saat";

// The desktop entries of the commands above.
std::span<const CommandEntry> plan_check_apply_commands();

}  // namespace quorel::commands
