// The error of plan import and of the provider-credential functions.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

namespace quorel::plan_import {

struct PlanImportError {
  // `validation`: a value of the request that does not read (a date, a lesson's time), the
  // caller's to correct; its message is the reader's reason.
  enum class Kind { unknown_provider, no_credentials, login_failed, person_unavailable, provider, internal, validation };
  Kind kind;
  std::string message;  // login_failed, provider, internal and validation only

  static PlanImportError unknown_provider() { return {Kind::unknown_provider, {}}; }
  static PlanImportError no_credentials() { return {Kind::no_credentials, {}}; }
  static PlanImportError login_failed(std::string m) { return {Kind::login_failed, std::move(m)}; }
  static PlanImportError person_unavailable() { return {Kind::person_unavailable, {}}; }
  static PlanImportError provider(std::string m) { return {Kind::provider, std::move(m)}; }
  static PlanImportError internal(std::string m) { return {Kind::internal, std::move(m)}; }
  static PlanImportError validation(std::string m) { return {Kind::validation, std::move(m)}; }
  bool operator==(const PlanImportError&) const = default;
};

// "unknown_provider", "no_credentials", ... as the user interfaces read them.
std::string_view plan_import_error_kind_text(PlanImportError::Kind kind);
// Whether the kind carries its message into the written forms.
bool plan_import_error_has_message(PlanImportError::Kind kind);

// The compact JSON object: "kind" first, then "message" for the three kinds that carry one (no
// "message" key at all for the others).
std::string plan_import_error_json(const PlanImportError& e);
nlohmann::json plan_import_error_value(const PlanImportError& e);

// The form log lines show: `UnknownProvider`, or `LoginFailed { message: "..." }` with quotes,
// backslashes and control characters escaped.
std::string plan_import_error_log_text(const PlanImportError& e);

}  // namespace quorel::plan_import
