// The people a phone may sign in as, in the form the mobile sign-in sends them.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorel::mobile {

// {"display_name", "uuid"} for each (uuid, display name) person; with an identifier, only the
// people whose uuid equals it.
std::vector<nlohmann::json> collect_mobile_login_items(const std::vector<std::pair<std::string, std::string>>& people,
                                                       const std::optional<std::string>& only_uuid);

}  // namespace quorel::mobile
