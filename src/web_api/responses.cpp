#include "web_api/responses.hpp"

#include "log/log.hpp"
#include "plan_import/error.hpp"

namespace quorel::web_api {

const std::string& responses_log_target() {
  static const std::string target = log::target("web_server::responses");
  return target;
}

void log_api_error(std::string_view prefix, std::string_view text) {
  const std::string& target = responses_log_target();
  if (!log::enabled(log::Level::error, target)) return;
  std::string message(prefix);
  message += text;
  log::error(target, message);
}

http::Response json_text_or_internal_error(std::expected<std::string, std::string> outcome) {
  if (outcome) return http::Response::json(200, std::move(*outcome));
  return internal_read_error(outcome.error());
}

http::Response internal_read_error(const std::string& error) {
  log_api_error("api iç hata: ", error);
  return http::internal_error();
}

http::Response internal_write_error(const std::string& error) {
  log_api_error("api yazma hatası: ", error);
  return http::internal_error();
}

http::Response ok_or_internal_error(std::expected<void, std::string> outcome) {
  if (outcome) return http::Response::json(200, std::string(kDoneBody));
  return internal_write_error(outcome.error());
}

namespace {

const std::string& api_people_target() {
  static const std::string target = log::target("web_server::api_people");
  return target;
}

http::Response kind_answer(unsigned status, std::string_view code) {
  std::string body = R"({"kind":")";
  body += code;
  body += R"("})";
  return http::Response::json(status, std::move(body));
}

}  // namespace

http::Response people_error_response(std::expected<void, std::string> outcome) {
  if (outcome) return http::Response::json(200, std::string(kDoneBody));
  const std::string& code = outcome.error();
  for (std::string_view c : {"invalid_note", "service_not_found", "lesson_kind_not_found", "visible_weekdays_invalid",
                             "name_too_long", "phone_too_long", "identity_invalid"})
    if (code == c) return kind_answer(400, c);
  if (code == "person_not_found") return kind_answer(404, "person_not_found");
  for (std::string_view c :
       {"person_merged", "person_deleted", "person_not_local", "educator_role_invalid", "person_local_requires_update"})
    if (code == c) return kind_answer(409, c);
  log::error(api_people_target(), "people legacy write failed", {{"error", code}});
  return kind_answer(500, "internal_error");
}

http::Response merge_error_response(std::string_view error) {
  const std::string_view code = people::people_error_code(error);
  for (std::string_view c : {"name_empty", "identity_invalid", "visible_weekdays_invalid", "name_too_long", "phone_too_long"})
    if (code == c) return kind_answer(400, code);
  if (code == "person_not_found") return kind_answer(404, code);
  for (std::string_view c : {"merge_not_allowed", "merge_role_mismatch", "merge_plan_conflict", "merge_target_invalid",
                             "merge_candidate_stale", "invalid_merge_lineage", "merged_person_not_restorable"})
    if (code == c) return kind_answer(409, code);
  if (code == "internal_error")
    log::error(api_people_target(), "person merge web request failed", {{"error", std::string(error)}});
  return kind_answer(500, code);
}

http::Response service_error_response(std::string_view error) {
  for (std::string_view c : {"name_taken", "invalid_name", "invalid_note", "invalid_color", "service_in_use"})
    if (error == c) return http::error_json(400, c);
  if (error.starts_with("not found")) return http::error_json(404, "not_found");
  static const std::string target = log::target("web_server::api_services");
  log::error(target, "servis api hatası: " + std::string(error));
  return http::internal_error();
}

http::Response people_service_error_response(const people::PeopleError& error) {
  return http::Response::json(error.status(), error.web_json());
}

http::Response workbook_answer(std::string bytes, std::string_view file_name) {
  http::Response response;
  response.status = 200;
  response.body = std::move(bytes);
  response.set_header("Content-Type", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  response.set_header("Content-Disposition", "attachment; filename=\"" + std::string(file_name) + "\"");
  return response;
}

http::Response plan_import_error_response(const plan_import::PlanImportError& error) {
  return http::Response::json(400, plan_import::plan_import_error_json(error));
}

}  // namespace quorel::web_api
