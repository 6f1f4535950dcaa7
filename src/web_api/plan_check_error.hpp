// The answer of the plan-check apply routes: their known failure codes go back to the browser as
// 400 {"error": code}, so the interface can show its own message; a success, and any other
// failure, as json_or_internal_error answers them.
#pragma once

#include "http/message.hpp"
#include "web_api/responses.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace quorel::web_api {

// One of the fourteen plan-check and provider codes, whole and case-sensitive.
bool is_plan_check_error_code(std::string_view text);

// A failure of the routes: a code as above, any other text the 500 after "api iç hata: ".
http::Response plan_check_refusal(const std::string& error);

template <class T>
http::Response plan_check_error_response(std::expected<T, std::string> outcome) {
  if (!outcome) return plan_check_refusal(outcome.error());
  return json_or_internal_error(std::move(outcome));
}

}  // namespace quorel::web_api
