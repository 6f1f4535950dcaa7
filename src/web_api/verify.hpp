// The web API's check of the stored activities against the Zuv server over the last days.
#pragma once

#include "web_api/routes.hpp"

namespace quorel::web_api {

// /api/verify_zuv_data: the days clamped to 1..366; no Zuv client is a 500 ("client_unavailable"
// logged); after a run, every date of a newly stored activity recomputed in ascending order, one
// plans_updated with the screens woken, individuals_synced, activity_new with today's new rows
// only, and the audit "zuv.verify".
void register_verify_routes(http::Router& router, const std::shared_ptr<WebServerState>& state);

}  // namespace quorel::web_api
