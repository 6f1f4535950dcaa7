// The web API's people routes.
#pragma once

#include "runtime/condition.hpp"
#include "web_api/routes.hpp"

namespace quorel::web_api {

// Pulls the whole people list from the Zuv server (pages of 100, the default retries), announces
// it, runs the merge follow-up and answers the number of people received.
runtime::awaitable<http::Response> sync_all_individuals(std::shared_ptr<WebServerState> state, WebSession session);

// After a web change of people: the candidate refresh, then person_merge_candidates_changed with
// the pending count; a failure is only logged ("web mutation sonrası kişi merge adayları
// yenilenemedi") and raises nothing. Never fails the request.
void refresh_merge_candidates_after_web_change(const WebServerState& state);

void register_people_routes(http::Router& router, const std::shared_ptr<WebServerState>& state);

}  // namespace quorel::web_api
