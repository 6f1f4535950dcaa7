#include "web_api/plan_check_error.hpp"

#include <array>

namespace quorel::web_api {

bool is_plan_check_error_code(std::string_view text) {
  static constexpr std::array<std::string_view, 14> kCodes = {
      "busy",           "no_checks",        "no_provider",       "login_failed",      "report_stale",
      "future_range",   "range_invalid",    "no_credentials",    "provider_error",    "range_too_long",
      "unknown_provider", "provider_changed", "credentials_error", "person_unavailable"};
  for (auto code : kCodes) {
    if (text == code) return true;
  }
  return false;
}

http::Response plan_check_refusal(const std::string& error) {
  if (is_plan_check_error_code(error)) return http::error_json(400, error);
  return internal_read_error(error);
}

}  // namespace quorel::web_api
