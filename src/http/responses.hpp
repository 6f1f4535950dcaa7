// Answers every server of the program gives alike: the internal error that keeps failure texts
// away from the client, and the JSON body of a request read into a wire record.
#pragma once

#include "http/message.hpp"
#include "wire/json.hpp"

#include <expected>
#include <string_view>

namespace quorel::http {

inline constexpr std::string_view kInternalErrorBody = R"({"error":"internal_error"})";

// 500 {"error":"internal_error"}.
Response internal_error();

// {"error": text} with the status; text that is not valid UTF-8 is written with replacement
// characters rather than failing the answer.
Response error_json(unsigned status, std::string_view text);

// The JSON body of a request: 415 without a JSON content type, 413 when longer than the server
// reads, 400 for text that is no JSON, 422 for JSON that is not the record; each as plain text.
// A value its own reader refuses (a date that is none) is the caller's to correct: 400
// {"error": the reader's reason}, as the routes answer their other known refusals.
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
    if (value.error().refusal) return std::unexpected(error_json(400, value.error().message));
    auto refusal = wire::web_refusal(value.error());
    return std::unexpected(Response::text(refusal.status, std::move(refusal.body)));
  }
  return std::move(*value);
}

}  // namespace quorel::http
