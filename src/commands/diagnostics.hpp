// Small helpers of the desktop commands' diagnostics.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace quorel::commands {

// A JSON string's content as it is; any other value as its compact JSON text.
std::string json_value_text(const nlohmann::json& value);

}  // namespace quorel::commands
