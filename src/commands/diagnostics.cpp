#include "commands/diagnostics.hpp"

namespace quorel::commands {

std::string json_value_text(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

}  // namespace quorel::commands
