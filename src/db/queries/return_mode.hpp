// How a student goes home after a lesson: with the pickup service, with no service, or with
// another service.
#pragma once

#include "wire/record.hpp"

#include <optional>
#include <string>

namespace quorel::db {

enum class ReturnServiceMode { same, none, other };
QUOREL_WIRE_ENUM(ReturnServiceMode, "same", "none", "other")

// The text 'none' gives none, 'other' gives other; anything else ('same', NULL, an unknown text)
// gives same.
ReturnServiceMode parse_return_service_mode(const std::optional<std::string>& text);

}  // namespace quorel::db
