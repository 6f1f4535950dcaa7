// What the BKDS API sends back: daily activity pages, token refresh, the signed-in account's
// reference, and the session state shown to the user interfaces.
#pragma once

#include "wire/record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorel::bkds {

// The texts are ShortText: a page holds thousands of rows, and the uuid, the name and the two
// times are mostly longer than a std::string keeps in place (docs/decisions.md, "Record reader").
struct DailyActivityRow {
  wire::ShortText individual_uuid;
  std::optional<std::int32_t> individual_type;
  wire::ShortText individual_full_name;
  std::optional<std::string> individual_identity_number;
  wire::ShortText first_entry;
  std::optional<wire::ShortText> last_exit;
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

struct BkdsSessionStatus {
  bool has_token = false;
  std::optional<std::string> obtained_at;
};
QUOREL_WIRE_RECORD(BkdsSessionStatus);

// The first_entry / last_exit of a BKDS row as an instant; the error reads
// "first_entry '<text>': <error>". An empty last_exit is no exit.
struct BkdsRowTimes {
  std::string first_entry_local;               // RFC 3339 at +03:00
  std::optional<std::string> last_exit_local;  // RFC 3339 at +03:00
};
bool bkds_row_times(const DailyActivityRow& row, BkdsRowTimes& out, std::string& error);

}  // namespace quorel::bkds
