// What follows a person merge on the desktop side (the merge command, the start-up people sync
// and the desktop's people sync): the touched days recomputed, the rewritten screens restarted,
// the interfaces told; and the automatic merge after a people sync with that follow-up per merge.
#pragma once

#include "core/app.hpp"
#include "merge/follow_up.hpp"
#include "merge/records.hpp"
#include "zuv/person_services.hpp"

#include <memory>

namespace quorel::core {

// The follow-up wired to the application: the immediate recompute of a day (nothing without a
// pool; a failure logged as "manuel plan sonrası anında recompute başarısız") and the registry's
// reload of one screen.
std::unique_ptr<merge::MergeFollowUp> app_merge_follow_up(AppHandle app);

// After a merge (or a repeated request for one): each affected day recomputed in order; with a
// screen registry installed, each rewritten screen reloaded (a failure logged as "merge sonrası
// ekran reload başarısız", the next one still reloaded) and every screen woken; then
// individuals_synced 1, plans_updated and person_merge_candidates_changed with the pending count.
// Never fails.
runtime::awaitable<void> after_merge_actions(AppHandle app, merge::MergeResult result,
                                             merge::MergeFollowUp& follow_up);
runtime::awaitable<void> after_merge_actions(AppHandle app, merge::MergeResult result);

// The automatic merge after a people sync, then after_merge_actions for each merge in order. A
// failed run is logged ("senkron sonrası otomatik kişi birleştirme başarısız") and nothing is
// raised; with no merge nothing is raised either.
runtime::awaitable<void> auto_merge_after_command_sync(AppHandle app, std::shared_ptr<db::Pool> pool,
                                                       zuv::PersonServices services);

}  // namespace quorel::core
