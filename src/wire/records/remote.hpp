// What the program sends to and reads from the services outside it: the Zuv server, the BKDS
// API, the worker and mobile services, the update feed, and a hub seen by a client-mode copy.
#pragma once

#include "wire/record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorel::wire {

// ---- Zuv server ------------------------------------------------------------------------------
struct ZuvLoginRequest {
  std::string username;
  std::string password;
};
QUOREL_WIRE_RECORD(ZuvLoginRequest);

struct ZuvRefreshRequest {
  std::string refresh;
};
QUOREL_WIRE_RECORD(ZuvRefreshRequest);

struct LoginResponse {
  std::string access;
  std::string refresh;
};
QUOREL_WIRE_RECORD(LoginResponse);

struct ZuvRefreshResponse {  // "RefreshResponse" of the Zuv server
  std::string access;
};
QUOREL_WIRE_RECORD(ZuvRefreshResponse);

struct UserData {
  std::int64_t id = 0;
  std::string username;
  std::optional<std::string> rem_name;
};
QUOREL_WIRE_RECORD(UserData);

// ---- BKDS API --------------------------------------------------------------------------------
struct DailyActivityRow {
  std::string individual_uuid;
  std::optional<std::int32_t> individual_type;
  std::string individual_full_name;
  std::optional<std::string> individual_identity_number;
  std::string first_entry;
  std::optional<std::string> last_exit;
  std::int32_t session_count = 0;
};
QUOREL_WIRE_RECORD(DailyActivityRow);

struct DrfPage {
  std::int64_t count = 0;
  std::vector<DailyActivityRow> results;
};
QUOREL_WIRE_RECORD(DrfPage);

struct BkdsRefreshResponse {  // "RefreshResponse" of the BKDS API
  std::string access;
  std::optional<std::string> refresh;
};
QUOREL_WIRE_RECORD(BkdsRefreshResponse);

struct RemRef {
  std::string uuid;
};
QUOREL_WIRE_RECORD(RemRef);

struct GetDataResponse {
  RemRef rem;
};
QUOREL_WIRE_RECORD(GetDataResponse);

// ---- worker and mobile services, update feed ---------------------------------------------------
struct RegisterResp {
  std::string code;
  std::optional<std::string> relay_url;
  std::optional<std::string> producer_jwt;
  std::optional<std::string> presence_url;
};
QUOREL_WIRE_RECORD(RegisterResp);

struct Codes {
  std::optional<std::string> relay_url;
  std::optional<std::string> presence_url;
};
QUOREL_WIRE_RECORD(Codes);

struct MobileRegisterResp {
  std::string code;
  std::string access_code;
  std::string producer_jwt;
  std::string relay_url;
  std::string presence_url;
};
QUOREL_WIRE_RECORD(MobileRegisterResp);

struct LatestManifest {
  std::string version;
  std::optional<std::string> minimum_version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
};
QUOREL_WIRE_RECORD(LatestManifest);

// ---- a hub, for MEBBİS matching -----------------------------------------------------------------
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

// The first_entry / last_exit of a BKDS row as an instant; the error reads
// "first_entry '<text>': <error>". An empty last_exit is no exit.
struct BkdsRowTimes {
  std::string first_entry_local;               // RFC 3339 at +03:00
  std::optional<std::string> last_exit_local;  // RFC 3339 at +03:00
};
bool bkds_row_times(const DailyActivityRow& row, BkdsRowTimes& out, std::string& error);

// Whether the running version must update to the feed's minimum version: leading "v"s are
// dropped, both must be semantic versions, and the running one must be lower.
bool update_is_mandatory(std::string_view running, const std::optional<std::string>& minimum_version);
// Whether the text, without its leading "v"s, is a semantic version.
bool is_semantic_version(std::string_view text);

}  // namespace quorel::wire
