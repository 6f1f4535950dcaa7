// The mobile companion's records: the mobile service's registration answer, the phone users shown
// to the user interfaces, and whether a lesson may start early.
#pragma once

#include "wire/record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorel::mobile {

struct MobileRegisterResp {
  std::string code;
  std::string access_code;
  std::string producer_jwt;
  std::string relay_url;
  std::string presence_url;
};
QUOREL_WIRE_RECORD(MobileRegisterResp);

struct MobileUserView {
  std::int64_t id = 0;
  std::string username;
  std::string display_name;
  std::optional<std::string> role;
  std::optional<std::string> scoped_educator_uuid;
  bool can_start_early = false;
  std::string flow_scope;
  std::string name_display;
};
QUOREL_WIRE_RECORD(MobileUserView);

// The educators a mobile account may be scoped to, in the list's order.
struct ScopeEducator {
  std::string uuid;
  std::string display_name;
};
QUOREL_WIRE_RECORD(ScopeEducator);
struct ScopeEducators {
  std::vector<ScopeEducator> educators;
};
QUOREL_WIRE_RECORD(ScopeEducators);

// Only ever sent as a generic value: written with write_sorted / to_generic.
struct EarlyStartEligibility {
  std::int64_t duration_minutes = 0;
  std::string earliest_start;
  bool educator_ready = false;
  bool eligible = false;
  std::string planned_start;
  std::optional<std::string> reason;
  std::uint32_t students_ready = 0;
  std::uint32_t students_total = 0;
};
QUOREL_WIRE_RECORD(EarlyStartEligibility);

// The pairing data as the user interfaces receive it (members in this order).
struct MobileProvisioningInfo {
  bool registered = false;
  std::string install_code;
  std::string fingerprint;
  std::string server_pub_key_hex;
  std::string access_code;
  std::string relay_url;
  std::string presence_url;
  std::string tenant_label;
  std::string provision_url;
};
QUOREL_WIRE_RECORD(MobileProvisioningInfo);

}  // namespace quorel::mobile
