#pragma once

#include "util/calendar.hpp"
#include "wire/record.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace quorel::db {

enum class ActivityType { entry, exit };
QUOREL_WIRE_ENUM(ActivityType, "entry", "exit")

// One row of `activities`: an entry or exit of a person. The Zuv server's activity list sends
// the same record; its manual-match time is read under "manuel_match_time" or
// "manual_match_time" and written as "manuel_match_time".
struct Activity {
  std::string uuid;
  std::string individual_uuid;
  ActivityType activity_type = ActivityType::entry;
  // The times as the server wrote them (the activity's in the store's one form once fetched, when it
  // reads), any text kept.
  util::InstantText activity_time;
  bool is_matched_manually = false;
  std::optional<std::string> manual_match_time;
  std::optional<double> manual_match_similarity_score;
  std::optional<std::string> roi_url;
  util::InstantText created_at;
  util::InstantText updated_at;
  std::optional<std::string> local_inserted_at;

  bool operator==(const Activity&) const = default;
};
QUOREL_WIRE_RECORD(Activity);

const char* activity_type_text(ActivityType t);
// "entry" or "exit"; nullopt for any other text.
std::optional<ActivityType> activity_type_from_text(std::string_view text);

// The JSON form the interfaces read; "manuel_match_time" is spelled so on purpose.
nlohmann::ordered_json to_json(const Activity& a);

}  // namespace quorel::db
