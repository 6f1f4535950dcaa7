// The plan-import and provider-settings records as the user interfaces send and receive them.
#pragma once

#include "util/calendar.hpp"
#include "wire/record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorel::plan_import {

// What the user interfaces are shown of a stored provider login (never its password).
struct ProviderCredentialsMeta {
  std::string server_url;
  std::string username;
};
QUOREL_WIRE_RECORD(ProviderCredentialsMeta);

// ---- request bodies ---------------------------------------------------------------------------
// Every string is taken as it comes: dates, uuids and provider names are judged by the operation.

struct ProviderBody {
  std::string provider;
};
QUOREL_WIRE_RECORD(ProviderBody);

struct TransportBody {
  std::string transport;
};
QUOREL_WIRE_RECORD(TransportBody);

struct FetchDayBody {
  std::string provider;
  util::GivenDate date;  // judged by the route, which answers its own refusal
};
QUOREL_WIRE_RECORD(FetchDayBody);

// The user's decision on one provider person; snake_case keys in both channels.
struct PersonLinkDecision {
  std::string kind;  // "student" or "educator", judged when saved
  std::string external_id;
  std::optional<std::string> zuv_uuid;  // absent or null: links nobody
  bool ignored = false;                 // required, null refused
  bool operator==(const PersonLinkDecision&) const = default;
};
QUOREL_WIRE_RECORD(PersonLinkDecision);

struct SavePersonLinksBody {
  std::string provider;
  std::vector<PersonLinkDecision> decisions;
};
QUOREL_WIRE_RECORD(SavePersonLinksBody);

struct FetchRangeBody {
  std::string provider;
  util::GivenDate start;
  util::GivenDate end;
};
QUOREL_WIRE_RECORD(FetchRangeBody);

struct ApplyPlanBody {
  std::string provider;
  std::string external_plan_id;
  util::GivenInstant start_at;  // judged when a plan is written
  util::GivenInstant end_at;
  std::string educator_zuv_uuid;
  std::vector<std::string> student_zuv_uuids;
  bool dedup = false;         // required, no default
  bool force_update = false;  // required, no default
  std::optional<std::int64_t> lesson_kind_id;  // may be left off the array form too
};
QUOREL_WIRE_RECORD(ApplyPlanBody);

struct WecosStoreSessionBody {
  std::string wecos_user;
  std::string krm_kod;
};
QUOREL_WIRE_RECORD(WecosStoreSessionBody);

struct SaveCredentialsBody {
  std::string provider;
  std::string server_url;
  std::string username;
  std::string password;
};
QUOREL_WIRE_RECORD(SaveCredentialsBody);

struct DiscoverBody {
  std::string server_url;
  std::string username;
  std::string password;
};
QUOREL_WIRE_RECORD(DiscoverBody);

}  // namespace quorel::plan_import
