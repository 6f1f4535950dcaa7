// What the user interfaces are shown of the settings and the local accounts: the tenant's
// configuration, the signed-in session, accounts, password recovery and the plan filters; and the
// request records of the mobile accounts and of the notification preference.
#pragma once

#include "util/calendar.hpp"
#include "wire/record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorel::accounts {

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

// A sign-in to the desktop program: the command's body is the sign-in's input.
struct LocalUserLoginBody {
  std::string username;
  std::string password;
  bool remember = false;
  bool auto_login = false;
};
QUOREL_WIRE_RECORD(LocalUserLoginBody);

struct LocalUserSession {
  std::optional<std::int64_t> id;
  std::optional<std::string> username;
  std::optional<std::string> remembered_username;
};
QUOREL_WIRE_RECORD(LocalUserSession);

struct LocalUserView {
  std::int64_t id = 0;
  std::string username;
  std::string display_name;
  std::string account_type;
  util::UtcStamp created_at;
};
QUOREL_WIRE_RECORD(LocalUserView);

struct LocalUser {
  std::int64_t id = 0;
  std::string username;
  std::string display_name;
  util::UtcStamp created_at;
  std::string account_type;
  std::optional<std::string> mobile_role;
  std::optional<std::string> scoped_educator_uuid;
  bool can_start_early = false;
  std::string flow_scope;
  std::string name_display;
};
QUOREL_WIRE_RECORD(LocalUser);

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

struct RecoveryVerifyCodeBody {
  std::string code;
};
QUOREL_WIRE_RECORD(RecoveryVerifyCodeBody);

struct RecoveryResetPasswordBody {
  std::string grant;
  std::int64_t user_id = 0;
  std::string new_password;
};
QUOREL_WIRE_RECORD(RecoveryResetPasswordBody);

struct PlanFilterPrefs {
  bool only_entry = false;
  bool only_planned = false;
};
QUOREL_WIRE_RECORD(PlanFilterPrefs);


// role, flow_scope and name_display are free texts here; the accounts service decides which it
// accepts.
struct MobileUserCreateBody {
  std::string display_name;
  std::string username;
  std::string password;
  std::string role;
  std::optional<std::string> scoped_educator_uuid;
  bool can_start_early = false;
  std::string flow_scope;
  std::string name_display;
};
QUOREL_WIRE_RECORD(MobileUserCreateBody);

struct MobileUserDeleteBody {
  std::int64_t user_id = 0;
};
QUOREL_WIRE_RECORD(MobileUserDeleteBody);

struct MobileUserPermissionsBody {
  std::int64_t user_id = 0;
  std::string role;
  std::optional<std::string> scoped_educator_uuid;
  bool can_start_early = false;
  std::string flow_scope;
  std::string name_display;
};
QUOREL_WIRE_RECORD(MobileUserPermissionsBody);

struct MobileUserResetPasswordBody {
  std::int64_t user_id = 0;
  std::string new_password;
};
QUOREL_WIRE_RECORD(MobileUserResetPasswordBody);

// When the desktop raises a notification for new activities: any text is read; the settings
// accept "always", "when_closed" and "off".
struct NotificationPrefs {
  std::string mode;
};
QUOREL_WIRE_RECORD(NotificationPrefs);

// The working window, weekdays and grid of the planning views; the times as the user typed them.
struct SetPlanningConfigBody {
  std::string working_hours_start;
  std::string working_hours_end;
  std::uint8_t working_weekdays = 0;  // bit 0 Monday .. bit 6 Sunday
  std::uint8_t grid_minutes = 0;
};
QUOREL_WIRE_RECORD(SetPlanningConfigBody);

// The attendance tolerance rules of the settings row.
struct SetAttendanceCorrectionBody {
  bool late_start_enabled = false;
  std::uint8_t late_start_max_minutes = 0;
  bool early_finish_enabled = false;
  std::uint8_t early_finish_max_minutes = 0;
  bool early_finish_ignore_educator_exit = false;
  bool early_start_enabled = false;
  std::uint8_t early_start_max_minutes = 0;
};
QUOREL_WIRE_RECORD(SetAttendanceCorrectionBody);

struct SetKeepAwakeBody {
  bool enabled = true;
};
QUOREL_WIRE_RECORD(SetKeepAwakeBody);

struct SetPollingIntervalBody {
  std::uint64_t seconds = 1;
};
QUOREL_WIRE_RECORD(SetPollingIntervalBody);

struct SetPlanFilterPrefsBody {
  bool only_entry = false;
  bool only_planned = false;
};
QUOREL_WIRE_RECORD(SetPlanFilterPrefsBody);

// The desktop's form of a notification preferences change: the record under `prefs`.
struct SetNotificationPrefsArgs {
  NotificationPrefs prefs;
};
QUOREL_WIRE_RECORD(SetNotificationPrefsArgs);

// The web API's local account bodies.
struct CreateUserBody {
  std::string display_name;
  std::string password;
};
QUOREL_WIRE_RECORD(CreateUserBody);

struct DeleteUserBody {
  std::int64_t user_id = 0;
};
QUOREL_WIRE_RECORD(DeleteUserBody);

struct ChangePasswordBody {
  std::string old_password;
  std::string new_password;
};
QUOREL_WIRE_RECORD(ChangePasswordBody);

struct ResetPasswordBody {
  std::int64_t user_id = 0;
  std::string new_password;
};
QUOREL_WIRE_RECORD(ResetPasswordBody);

}  // namespace quorel::accounts
