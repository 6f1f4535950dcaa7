#include "db/activity.hpp"

namespace quorel::db {

const char* activity_type_text(ActivityType t) { return t == ActivityType::entry ? "entry" : "exit"; }

std::optional<ActivityType> activity_type_from_text(std::string_view text) {
  if (text == "entry") return ActivityType::entry;
  if (text == "exit") return ActivityType::exit;
  return std::nullopt;
}

namespace {
template <class T>
nlohmann::ordered_json opt(const std::optional<T>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}
}  // namespace

nlohmann::ordered_json to_json(const Activity& a) {
  nlohmann::ordered_json j;
  j["uuid"] = a.uuid;
  j["individual_uuid"] = a.individual_uuid;
  j["activity_type"] = activity_type_text(a.activity_type);
  j["activity_time"] = a.activity_time;
  j["is_matched_manually"] = a.is_matched_manually;
  j["manuel_match_time"] = opt(a.manual_match_time);
  j["manual_match_similarity_score"] = opt(a.manual_match_similarity_score);
  j["roi_url"] = opt(a.roi_url);
  j["created_at"] = a.created_at;
  j["updated_at"] = a.updated_at;
  j["local_inserted_at"] = opt(a.local_inserted_at);
  return j;
}

}  // namespace quorel::db
