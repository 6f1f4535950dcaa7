#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace quorel::audit {

// One audit record on its way to the audit writer.
struct AuditEntry {
  std::string ts;  // RFC 3339, UTC
  std::optional<std::int64_t> actor_id;
  std::optional<std::string> actor_username;
  std::string event;  // dotted: area.action
  nlohmann::json data;
};

}  // namespace quorel::audit
