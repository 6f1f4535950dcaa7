// The answer of the plan routes of the web API when the plan service refuses or fails a write.
#pragma once

#include "web_api/routes.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace quorel::web_api {

// What a plan create or update answers when it does not write: the issues that stop the write
// (each in its serialized form, in the service's order), or any other failure with its text.
struct PlanWriteError {
  static PlanWriteError conflicts(std::vector<nlohmann::ordered_json> issues) {
    return PlanWriteError{true, std::move(issues), {}};
  }
  static PlanWriteError failure(std::string text) { return PlanWriteError{false, {}, std::move(text)}; }

  bool is_conflicts = false;
  std::vector<nlohmann::ordered_json> issues;
  std::string text;
};

struct ApiResponse {
  unsigned status = 200;
  std::string body;  // JSON
};

// 409 {"issues":[…],"kind":"conflicts"} for conflicts; otherwise one error line in the log with
// the failure's text and 500 {"error":"internal_error"}, the text never reaching the client.
ApiResponse plans_api_error_response(PlanWriteError error);

// The manual plan routes: create, update, delete, a day's deletion and one student's service.
void register_plan_routes(http::Router& router, const std::shared_ptr<WebServerState>& state);

}  // namespace quorel::web_api
