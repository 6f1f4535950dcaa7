// The error of plan import and of the provider-credential functions.
#pragma once

#include <string>

namespace quorel::plan_import {

struct PlanImportError {
  enum class Kind { unknown_provider, no_credentials, login_failed, person_unavailable, provider, internal };
  Kind kind;
  std::string message;  // login_failed, provider and internal only

  static PlanImportError no_credentials() { return {Kind::no_credentials, {}}; }
  static PlanImportError internal(std::string m) { return {Kind::internal, std::move(m)}; }
  bool operator==(const PlanImportError&) const = default;
};

}  // namespace quorel::plan_import
