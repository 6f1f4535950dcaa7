// How a student goes home after a lesson: with the pickup service, with no service, or with
// another service.
#pragma once

#include "wire/record.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace quorel::db {

enum class ReturnServiceMode { same, none, other };
QUOREL_WIRE_ENUM(ReturnServiceMode, "same", "none", "other")

// The text 'none' gives none, 'other' gives other; anything else ('same', NULL, an unknown text)
// gives same.
ReturnServiceMode parse_return_service_mode(const std::optional<std::string>& text);

// One student's transport choice: for a lesson, or the person's standing preference. Each key is
// read in its snake_case and its camelCase spelling ("note" also as "serviceNote"); any prefix of
// the five values is a valid array form. Written with the snake_case keys, absent values as null.
struct StudentServicePick {
  std::optional<std::int64_t> service_id;
  std::optional<std::string> note;
  ReturnServiceMode return_service_mode = ReturnServiceMode::same;
  std::optional<std::int64_t> return_service_id;
  std::optional<std::string> return_note;

  bool operator==(const StudentServicePick&) const = default;
};
QUOREL_WIRE_RECORD(StudentServicePick);

}  // namespace quorel::db
