// The people a hub hands to a client-mode copy for MEBBİS matching, and the request records of
// applying matches to people.
#pragma once

#include "util/calendar.hpp"
#include "wire/record.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include <string_view>

namespace quorel::mebbis {

struct ZuvPerson {
  std::string uuid;
  std::string masked_name;
  std::optional<std::string> masked_tc;
  std::optional<std::string> existing_plain_name;
  std::optional<std::string> existing_plain_tc;
  std::int32_t individual_type = 0;
};
QUOREL_WIRE_RECORD(ZuvPerson);

struct MatchPersons {
  std::vector<ZuvPerson> students;
  std::vector<ZuvPerson> teachers;
};
// The hub's /api/mebbis_match_persons answer: a generic value (keys sorted at every depth).
std::string write_match_persons(const MatchPersons& persons);
// A client reading that answer: "invalid_response" when either list is missing, is not a list
// or holds an element that is not a ZuvPerson.
std::optional<MatchPersons> read_match_persons(std::string_view body);
std::optional<MatchPersons> read_match_persons_value(const nlohmann::json& value);


// The plain name and identity number found for one person; a value not given keeps the stored one.
struct MebbisApplyItem {
  std::string uuid;
  std::optional<std::string> plain_name;
  std::optional<std::string> plain_tc;
};
QUOREL_WIRE_RECORD(MebbisApplyItem);

// The body of /api/mebbis_apply_matches (another ApplyBody, of the lesson hours, holds `items`).
struct ApplyBody {
  std::vector<MebbisApplyItem> matches;
};
QUOREL_WIRE_RECORD(ApplyBody);

}  // namespace quorel::mebbis

namespace quorel::mebbis {

enum class MatchConfidence { high, medium, low, none };
QUOREL_WIRE_ENUM(MatchConfidence, "high", "medium", "low", "none")

// One Zuv person with the MEBBİS row proposed for it.
struct MebbisMatchRow {
  std::string zuv_uuid;
  std::string zuv_masked_name;
  std::optional<std::string> zuv_masked_tc;
  std::optional<std::string> zuv_existing_plain_name;
  std::optional<std::string> zuv_existing_plain_tc;
  std::int32_t individual_type = 0;
  std::optional<std::string> suggested_name;
  std::optional<std::string> suggested_tc;
  MatchConfidence confidence = MatchConfidence::none;
  std::string match_reason;
  bool has_conflict = false;
};
QUOREL_WIRE_RECORD(MebbisMatchRow);

// The payload of "mebbis_scrape_done".
struct MebbisScrapeResult {
  std::vector<MebbisMatchRow> teachers;
  std::vector<MebbisMatchRow> students;
  util::OffsetInstant scraped_at;
};
QUOREL_WIRE_RECORD(MebbisScrapeResult);

}  // namespace quorel::mebbis
