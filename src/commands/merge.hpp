// The desktop's person merge: the preview, the merge with its audit record, and what follows a
// merge (the touched days recomputed, the rewritten screens restarted, the interfaces told).
#pragma once

#include "commands/dispatcher.hpp"
#include "merge/follow_up.hpp"
#include "merge/records.hpp"

#include <memory>
#include <string_view>

namespace quorel::commands {

// The merge codes the desktop receives as they are; any other text becomes "internal_error",
// logged first as "person merge command failed".
std::string merge_command_error(std::string_view text);

// The follow-up wired to the application: the immediate recompute of a day and the registry's
// reload of one screen (none installed: nothing to reload).
std::unique_ptr<merge::MergeFollowUp> app_merge_follow_up(core::AppHandle app);

// After a merge (or a repeated request for one): each affected day recomputed in order; with a
// screen registry installed, each rewritten screen reloaded (a failure logged as "merge sonrası
// ekran reload başarısız", the next one still reloaded) and every screen woken; then
// individuals_synced 1, plans_updated and person_merge_candidates_changed with the pending count.
// Never fails.
runtime::awaitable<void> after_merge_actions(core::AppHandle app, merge::MergeResult result,
                                             merge::MergeFollowUp& follow_up);
runtime::awaitable<void> after_merge_actions(core::AppHandle app, merge::MergeResult result);

runtime::awaitable<CommandReply> preview_person_merge_command(core::AppHandle app, nlohmann::json args);
runtime::awaitable<CommandReply> merge_people_command(core::AppHandle app, nlohmann::json args);

}  // namespace quorel::commands
