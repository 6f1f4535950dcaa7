// The results that show the program's settings and state to the user interfaces.
#pragma once

#include "wire/record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorel::wire {

struct TenantConfig {
  std::string tenant;
  std::uint16_t desktop_port = 0;
  std::optional<std::string> preferred_subnet;
  std::optional<std::string> presence_url;
  std::optional<std::string> relay_url;
  std::string working_hours_start;
  std::string working_hours_end;
  std::uint8_t working_weekdays = 0;
  std::uint8_t grid_minutes = 0;
  std::uint8_t educator_min_break_minutes = 0;
  std::uint8_t student_min_break_minutes = 0;
  bool late_start_enabled = false;
  std::uint8_t late_start_max_minutes = 0;
  bool early_finish_enabled = false;
  std::uint8_t early_finish_max_minutes = 0;
  bool early_finish_ignore_educator_exit = false;
  bool early_start_enabled = false;
  std::uint8_t early_start_max_minutes = 0;
  bool contact_phone_enabled = false;
};
QUOREL_WIRE_RECORD(TenantConfig);

enum class StartupStatus { loading, needs_setup, needs_local_user, locked, ready };
QUOREL_WIRE_ENUM(StartupStatus, "loading", "needs_setup", "needs_local_user", "locked", "ready")

struct StartupState {
  StartupStatus status = StartupStatus::loading;
};
QUOREL_WIRE_RECORD(StartupState);

struct LocalUserSession {
  std::optional<std::int64_t> id;
  std::optional<std::string> username;
  std::optional<std::string> remembered_username;
};
QUOREL_WIRE_RECORD(LocalUserSession);

struct StoredCredentialsMeta {
  std::string username;
  std::string server_url;
};
QUOREL_WIRE_RECORD(StoredCredentialsMeta);

struct ProviderCredentialsMeta {
  std::string server_url;
  std::string username;
};
QUOREL_WIRE_RECORD(ProviderCredentialsMeta);

struct PlanFilterPrefs {
  bool only_entry = false;
  bool only_planned = false;
};
QUOREL_WIRE_RECORD(PlanFilterPrefs);

struct BkdsSessionStatus {
  bool has_token = false;
  std::optional<std::string> obtained_at;
};
QUOREL_WIRE_RECORD(BkdsSessionStatus);

struct VerifyZuvDataResult {
  std::uint32_t days = 0;
  std::uint64_t scanned = 0;
  std::uint64_t missing = 0;
  std::uint64_t inserted = 0;
  std::uint32_t pages = 0;
};
QUOREL_WIRE_RECORD(VerifyZuvDataResult);

struct LocalUserView {
  std::int64_t id = 0;
  std::string username;
  std::string display_name;
  std::string account_type;
  std::string created_at;
};
QUOREL_WIRE_RECORD(LocalUserView);

struct LocalUser {
  std::int64_t id = 0;
  std::string username;
  std::string display_name;
  std::string created_at;
  std::string account_type;
  std::optional<std::string> mobile_role;
  std::optional<std::string> scoped_educator_uuid;
  bool can_start_early = false;
  std::string flow_scope;
  std::string name_display;
};
QUOREL_WIRE_RECORD(LocalUser);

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

struct RecoveryUser {
  std::int64_t id = 0;
  std::string username;
  std::string display_name;
};
QUOREL_WIRE_RECORD(RecoveryUser);

struct RecoveryGrant {
  std::string grant;
  std::vector<RecoveryUser> users;
};
QUOREL_WIRE_RECORD(RecoveryGrant);

struct UpdateInfo {
  std::string version;
  std::string current_version;
  std::string notes;
  std::string pub_date;
  bool mandatory = false;
};
QUOREL_WIRE_RECORD(UpdateInfo);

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

}  // namespace quorel::wire
