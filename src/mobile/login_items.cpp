#include "mobile/login_items.hpp"

#include "util/json.hpp"

namespace quorel::mobile {

std::vector<nlohmann::json> collect_mobile_login_items(const std::vector<std::pair<std::string, std::string>>& people,
                                                       const std::optional<std::string>& only_uuid) {
  std::vector<nlohmann::json> out;
  for (const auto& [uuid, display_name] : people) {
    if (only_uuid && uuid != *only_uuid) continue;
    nlohmann::json item = nlohmann::json::object();
    item["uuid"] = uuid;
    item["display_name"] = display_name;
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace quorel::mobile
