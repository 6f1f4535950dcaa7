// The answers of the web API's handlers: a success is 200 with its JSON; a failure the handler
// does not classify goes to the log only and is answered 500 {"error":"internal_error"}, so no
// database or service error text reaches the browser.
#pragma once

#include "http/message.hpp"
#include "http/responses.hpp"
#include "wire/json.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace quorel::web_api {

inline constexpr std::string_view kDoneBody = R"({"ok":true})";

// One ERROR line under web_server::responses: prefix + text.
void log_api_error(std::string_view prefix, std::string_view text);

// 200 with the value's JSON, or 500 after the line "api iç hata: " + the error text.
template <class T>
http::Response json_or_internal_error(std::expected<T, std::string> outcome) {
  if (outcome) return http::Response::json(200, wire::write(*outcome));
  log_api_error("api iç hata: ", outcome.error());
  return http::internal_error();
}

// 200 {"ok":true}, or 500 after the line "api yazma hatası: " + the error text.
http::Response ok_or_internal_error(std::expected<void, std::string> outcome);

}  // namespace quorel::web_api
