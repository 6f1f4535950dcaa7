#include "plan_import/error.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace quorel::plan_import {

namespace {

std::string_view plan_import_error_log_name(PlanImportError::Kind kind) {
  using K = PlanImportError::Kind;
  switch (kind) {
    case K::unknown_provider: return "UnknownProvider";
    case K::no_credentials: return "NoCredentials";
    case K::login_failed: return "LoginFailed";
    case K::person_unavailable: return "PersonUnavailable";
    case K::provider: return "Provider";
    case K::internal: return "Internal";
    case K::validation: return "Validation";
  }
  return "Internal";
}

// Quotes, backslashes and control characters escaped the way a debug print shows a text; other
// bytes, UTF-8 included, go through unchanged.
std::string plan_import_escaped_message(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string_view plan_import_error_kind_text(PlanImportError::Kind kind) {
  using K = PlanImportError::Kind;
  switch (kind) {
    case K::unknown_provider: return "unknown_provider";
    case K::no_credentials: return "no_credentials";
    case K::login_failed: return "login_failed";
    case K::person_unavailable: return "person_unavailable";
    case K::provider: return "provider";
    case K::internal: return "internal";
    case K::validation: return "validation";
  }
  return "internal";
}

bool plan_import_error_has_message(PlanImportError::Kind kind) {
  using K = PlanImportError::Kind;
  return kind == K::login_failed || kind == K::provider || kind == K::internal || kind == K::validation;
}

nlohmann::json plan_import_error_value(const PlanImportError& e) {
  nlohmann::json v = nlohmann::json::object();
  v["kind"] = plan_import_error_kind_text(e.kind);
  if (plan_import_error_has_message(e.kind)) v["message"] = e.message;
  return v;
}

std::string plan_import_error_json(const PlanImportError& e) {
  // "kind" sorts before "message", so the object's own key order is the written one.
  return plan_import_error_value(e).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string plan_import_error_log_text(const PlanImportError& e) {
  std::string out(plan_import_error_log_name(e.kind));
  if (plan_import_error_has_message(e.kind)) out += " { message: " + plan_import_escaped_message(e.message) + " }";
  return out;
}

}  // namespace quorel::plan_import
