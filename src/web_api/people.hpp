// The web API's people routes.
#pragma once

#include "merge/records.hpp"
#include "runtime/condition.hpp"
#include "web_api/routes.hpp"
#include "zuv/person_services.hpp"

#include <cstdint>
#include <expected>
#include <string>

namespace quorel::web_api {

// Pulls the whole people list from the Zuv server (pages of 100, the default retries), announces
// it, runs the merge follow-up and answers the number of people received; "client_unavailable"
// without a Zuv client.
runtime::awaitable<std::expected<std::uint64_t, std::string>> sync_all_individuals(
    std::shared_ptr<WebServerState> state, WebSession session);

// After a web change of people: the candidate refresh, then person_merge_candidates_changed with
// the pending count; a failure is only logged ("web mutation sonrası kişi merge adayları
// yenilenemedi") and raises nothing. Never fails the request.
void refresh_merge_candidates_after_web_change(const WebServerState& state);

// After a merge made through the web: each affected day recomputed and stored (a text without a
// date skipped; a failure logged as "merge sonrası comparison recompute başarısız"), the
// rewritten screens restarted and every screen woken, then individuals_synced 1, plans_updated
// and person_merge_candidates_changed with the pending count. Never fails the request.
runtime::awaitable<void> recompute_after_person_change(std::shared_ptr<WebServerState> state,
                                                       merge::MergeResult result);

// The automatic merge after a web people sync, then recompute_after_person_change for each merge
// in order; a failed run is only logged ("senkron sonrası otomatik kişi birleştirme başarısız").
runtime::awaitable<void> auto_merge_after_web_sync(std::shared_ptr<WebServerState> state,
                                                   zuv::PersonServices services);

void register_people_routes(http::Router& router, const std::shared_ptr<WebServerState>& state);

}  // namespace quorel::web_api
