// The web API's day routes: the computation of a date, its comparison rows, the date's rule
// override, the educators' presence and the preview of a lesson that is not stored; and the
// follow-up of every plan change made through the web API.
#pragma once

#include "web_api/routes.hpp"

#include <chrono>
#include <optional>
#include <string>

namespace quorel::web_api {

// After a plan change: recomputes the day of `date` when one is given (a failure is only logged,
// "manuel plan sonrası anında recompute başarısız"), then raises plans_updated and wakes every
// running screen producer. Never fails.
void recompute_after_web_plan_change(const WebServerState& state, const std::optional<std::string>& date);
// The same for a calendar day.
void recompute_after_web_day_change(const WebServerState& state, std::optional<std::chrono::year_month_day> day);

void register_day_routes(http::Router& router, const std::shared_ptr<WebServerState>& state);

}  // namespace quorel::web_api
