// The desktop commands that apply a plan check's results: the local plans brought in line with
// the provider, and the confirmed lesson hours written into it.
#pragma once

#include "commands/reply.hpp"

namespace quorel::commands {

// plan_check_apply_plans (start, end, expectedProvider, createLocalUnmatched, updateOnTimeChange,
// orphanPlanIds): the removal and import result; the touched days are queued for recompute.
runtime::awaitable<CommandReply> plan_check_apply_plans_command(core::AppHandle app, nlohmann::json args);
// plan_check_apply_saat (start, end, expectedProvider, runId?, confirmed?): the write-back summary,
// with one plan_check_progress a day.
runtime::awaitable<CommandReply> plan_check_apply_saat_command(core::AppHandle app, nlohmann::json args);

}  // namespace quorel::commands
