#include "util/list_steps.hpp"

#include "util/json.hpp"

#include <limits>

namespace quorel::util {

std::vector<std::string> collect_distinct_texts(const std::vector<std::string>& texts,
                                                std::unordered_set<std::string>& seen) {
  std::vector<std::string> out;
  for (const auto& t : texts) {
    if (seen.insert(t).second) out.push_back(t);
  }
  return out;
}

std::vector<std::string> collect_text_values(const nlohmann::json& array) {
  std::vector<std::string> out;
  if (!array.is_array()) return out;
  for (const auto& v : array) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

std::vector<std::int64_t> collect_json_integers(const nlohmann::json& array) {
  std::vector<std::int64_t> out;
  if (!array.is_array()) return out;
  for (const auto& v : array) {
    if (v.is_number_unsigned()) {
      const auto u = v.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) out.push_back(static_cast<std::int64_t>(u));
    } else if (v.is_number_integer()) {
      out.push_back(v.get<std::int64_t>());
    }
  }
  return out;
}

}  // namespace quorel::util
