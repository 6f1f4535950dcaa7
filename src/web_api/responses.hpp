// The answers of the web API's handlers: a success is 200 with its JSON; a failure the handler
// does not classify goes to the log only and is answered 500 {"error":"internal_error"}, so no
// database or service error text reaches the browser.
#pragma once

#include "http/message.hpp"
#include "http/responses.hpp"
#include "people/error.hpp"
#include "wire/json.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace quorel::plan_import {
struct PlanImportError;
}

namespace quorel::web_api {

inline constexpr std::string_view kDoneBody = R"({"ok":true})";

// The log target of the lines below (web_server::responses).
const std::string& responses_log_target();

// One ERROR line under web_server::responses: prefix + text.
void log_api_error(std::string_view prefix, std::string_view text);

// 500 after the line "api iç hata: " + the error text: a read that failed.
http::Response internal_read_error(const std::string& error);

// 200 with the value's JSON, or the read's failure as above.
template <class T>
http::Response json_or_internal_error(std::expected<T, std::string> outcome) {
  if (outcome) return http::Response::json(200, wire::write(*outcome));
  return internal_read_error(outcome.error());
}

// The same for an answer already written as JSON text.
http::Response json_text_or_internal_error(std::expected<std::string, std::string> outcome);

// 500 after the line "api yazma hatası: " + the error text: a change that failed.
http::Response internal_write_error(const std::string& error);

// 200 {"ok":true}, or the change's failure as above.
http::Response ok_or_internal_error(std::expected<void, std::string> outcome);

// The people write routes: 200 {"ok":true}; the known codes as {"kind": code} with 400
// ("invalid_note", "service_not_found", "lesson_kind_not_found", "visible_weekdays_invalid",
// "name_too_long", "phone_too_long", "identity_invalid"),
// 404 ("person_not_found") or 409 ("person_merged", "person_deleted", "person_not_local",
// "educator_role_invalid", "person_local_requires_update"); anything else 500
// {"kind":"internal_error"} after the line "people legacy write failed" with the text.
http::Response people_error_response(std::expected<void, std::string> outcome);

// The person-merge routes' failures: the text reduced by people::people_error_code, answered as
// {"kind": code} with 400, 404, 409 or 500 by code; "internal_error" is logged first ("person
// merge web request failed" with the text as received).
http::Response merge_error_response(std::string_view error);

// The service-catalogue routes' failures: {"error": code} 400 for the catalogue's own codes,
// 404 {"error":"not_found"} for a text beginning "not found", else 500 after the line
// "servis api hatası: " + the text.
http::Response service_error_response(std::string_view error);

// The people service's error itself as the body (its web form), with its kind's status. The
// service has already logged an internal error.
http::Response people_service_error_response(const people::PeopleError& error);

// 200 with a workbook's bytes, to be saved under `file_name`.
http::Response workbook_answer(std::string bytes, std::string_view file_name);

// The plan import's and the provider logins' error: its object as the body, with 400.
http::Response plan_import_error_response(const plan_import::PlanImportError& error);

}  // namespace quorel::web_api
