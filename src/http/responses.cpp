#include "http/responses.hpp"

#include <nlohmann/json.hpp>

namespace quorel::http {

Response internal_error() { return Response::json(500, std::string(kInternalErrorBody)); }

Response error_json(unsigned status, std::string_view text) {
  nlohmann::ordered_json body;
  body["error"] = std::string(text);
  return Response::json(status, body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

}  // namespace quorel::http
