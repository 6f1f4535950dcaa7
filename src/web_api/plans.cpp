#include "web_api/plans.hpp"

#include "log/log.hpp"

namespace quorel::web_api {

ApiResponse plans_api_error_response(PlanWriteError error) {
  if (error.is_conflicts) {
    nlohmann::ordered_json body;
    body["issues"] = nlohmann::ordered_json::array();
    for (auto& issue : error.issues) body["issues"].push_back(std::move(issue));
    body["kind"] = "conflicts";
    return {409, body.dump()};
  }
  static const std::string target = log::target("web_server::api_plans");
  log::error(target, "plan api yazma hatası: " + error.text);
  return {500, R"({"error":"internal_error"})"};
}

}  // namespace quorel::web_api
