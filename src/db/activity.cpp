#include "db/activity.hpp"

#include "wire/define.hpp"
#include "wire/json.hpp"

namespace quorel::db {

using wire::field;
using wire::kDefault;
using wire::kLeaveOff;

QUOREL_WIRE_DEFINE(Activity, "Activity",
    field<&Activity::uuid>("uuid"),
    field<&Activity::individual_uuid>("individual_uuid"),
    field<&Activity::activity_type>("activity_type"),
    field<&Activity::activity_time>("activity_time"),
    field<&Activity::is_matched_manually>("is_matched_manually", kDefault),
    field<&Activity::manual_match_time>("manuel_match_time", 0, "manual_match_time"),
    field<&Activity::manual_match_similarity_score>("manual_match_similarity_score"),
    field<&Activity::roi_url>("roi_url"),
    field<&Activity::created_at>("created_at"),
    field<&Activity::updated_at>("updated_at"),
    field<&Activity::local_inserted_at>("local_inserted_at", kLeaveOff))

const char* activity_type_text(ActivityType t) { return t == ActivityType::entry ? "entry" : "exit"; }

std::optional<ActivityType> activity_type_from_text(std::string_view text) {
  return wire::enum_from_text<ActivityType>(text);
}

nlohmann::ordered_json to_json(const Activity& a) { return nlohmann::ordered_json::parse(wire::write(a)); }

}  // namespace quorel::db
