// The error of the query functions that decode rows beyond what a statement reports.
#pragma once

#include <string>

namespace quorel::db {

struct DbError {
  enum class Kind { query, json, not_found, invalid_data };
  Kind kind;
  std::string text;

  static DbError query(std::string t) { return {Kind::query, std::move(t)}; }
  static DbError json(std::string t) { return {Kind::json, std::move(t)}; }
  static DbError not_found(std::string t) { return {Kind::not_found, std::move(t)}; }
  static DbError invalid_data(std::string t) { return {Kind::invalid_data, std::move(t)}; }

  // "query: …", "json: …", "not found: …", "invalid data: …"
  std::string to_string() const {
    switch (kind) {
      case Kind::query: return "query: " + text;
      case Kind::json: return "json: " + text;
      case Kind::not_found: return "not found: " + text;
      case Kind::invalid_data: return "invalid data: " + text;
    }
    return text;
  }
  bool operator==(const DbError&) const = default;
};

}  // namespace quorel::db
