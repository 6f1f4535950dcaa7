// The answers of the web API's handlers: a success is 200 with its JSON; a failure the handler
// does not classify goes to the log only and is answered 500 {"error":"internal_error"}, so no
// database or service error text reaches the browser.
#pragma once

#include "web_api/http.hpp"
#include "wire/json.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace quorel::web_api {

inline constexpr std::string_view kInternalErrorBody = R"({"error":"internal_error"})";
inline constexpr std::string_view kDoneBody = R"({"ok":true})";

// 500 {"error":"internal_error"}.
Response internal_error();
// One ERROR line under web_api::responses: prefix + text.
void log_api_error(std::string_view prefix, std::string_view text);

// 200 with the value's JSON, or 500 after the line "api iç hata: " + the error text.
template <class T>
Response json_or_internal_error(std::expected<T, std::string> outcome) {
  if (outcome) return Response::json(200, wire::write(*outcome));
  log_api_error("api iç hata: ", outcome.error());
  return internal_error();
}

// 200 {"ok":true}, or 500 after the line "api yazma hatası: " + the error text.
Response ok_or_internal_error(std::expected<void, std::string> outcome);

// The body of a route that takes one, read after the session check: 415 without a JSON content
// type, 413 when longer than the server reads, 400 for text that is no JSON, 422 for JSON that is
// not the route's body; each as plain text.
template <class T>
std::expected<T, Response> read_json_body(const Request& req) {
  auto content_type = req.header("content-type");
  if (!content_type || !wire::is_json_content_type(*content_type)) {
    auto refusal = wire::unsupported_media_type();
    return std::unexpected(Response::text(refusal.status, std::move(refusal.body)));
  }
  if (req.body_too_large) {
    auto refusal = wire::buffer_failure(true, wire::kLengthLimitExceeded);
    return std::unexpected(Response::text(refusal.status, std::move(refusal.body)));
  }
  auto value = wire::read_body<T>(req.body);
  if (!value) {
    auto refusal = wire::web_refusal(value.error());
    return std::unexpected(Response::text(refusal.status, std::move(refusal.body)));
  }
  return std::move(*value);
}

}  // namespace quorel::web_api
