#include "accounts/records.hpp"

#include "wire/define.hpp"

namespace quorel::accounts {

using wire::field;

QUOREL_WIRE_DEFINE(TenantConfig, "TenantConfig",
                   field<&TenantConfig::tenant>("tenant"),
                   field<&TenantConfig::desktop_port>("desktop_port"),
                   field<&TenantConfig::preferred_subnet>("preferred_subnet"),
                   field<&TenantConfig::presence_url>("presence_url"),
                   field<&TenantConfig::relay_url>("relay_url"),
                   field<&TenantConfig::working_hours_start>("working_hours_start"),
                   field<&TenantConfig::working_hours_end>("working_hours_end"),
                   field<&TenantConfig::working_weekdays>("working_weekdays"),
                   field<&TenantConfig::grid_minutes>("grid_minutes"),
                   field<&TenantConfig::educator_min_break_minutes>("educator_min_break_minutes"),
                   field<&TenantConfig::student_min_break_minutes>("student_min_break_minutes"),
                   field<&TenantConfig::late_start_enabled>("late_start_enabled"),
                   field<&TenantConfig::late_start_max_minutes>("late_start_max_minutes"),
                   field<&TenantConfig::early_finish_enabled>("early_finish_enabled"),
                   field<&TenantConfig::early_finish_max_minutes>("early_finish_max_minutes"),
                   field<&TenantConfig::early_finish_ignore_educator_exit>("early_finish_ignore_educator_exit"),
                   field<&TenantConfig::early_start_enabled>("early_start_enabled"),
                   field<&TenantConfig::early_start_max_minutes>("early_start_max_minutes"),
                   field<&TenantConfig::contact_phone_enabled>("contact_phone_enabled"))

QUOREL_WIRE_DEFINE(LocalUserSession, "LocalUserSession",
                   field<&LocalUserSession::id>("id"),
                   field<&LocalUserSession::username>("username"),
                   field<&LocalUserSession::remembered_username>("remembered_username"))

QUOREL_WIRE_DEFINE(LocalUserView, "LocalUserView",
                   field<&LocalUserView::id>("id"),
                   field<&LocalUserView::username>("username"),
                   field<&LocalUserView::display_name>("display_name"),
                   field<&LocalUserView::account_type>("account_type"),
                   field<&LocalUserView::created_at>("created_at"))

QUOREL_WIRE_DEFINE(LocalUser, "LocalUser",
                   field<&LocalUser::id>("id"),
                   field<&LocalUser::username>("username"),
                   field<&LocalUser::display_name>("display_name"),
                   field<&LocalUser::created_at>("created_at"),
                   field<&LocalUser::account_type>("account_type"),
                   field<&LocalUser::mobile_role>("mobile_role"),
                   field<&LocalUser::scoped_educator_uuid>("scoped_educator_uuid"),
                   field<&LocalUser::can_start_early>("can_start_early"),
                   field<&LocalUser::flow_scope>("flow_scope"),
                   field<&LocalUser::name_display>("name_display"))

QUOREL_WIRE_DEFINE(RecoveryUser, "RecoveryUser",
                   field<&RecoveryUser::id>("id"),
                   field<&RecoveryUser::username>("username"),
                   field<&RecoveryUser::display_name>("display_name"))

QUOREL_WIRE_DEFINE(RecoveryGrant, "RecoveryGrant",
                   field<&RecoveryGrant::grant>("grant"),
                   field<&RecoveryGrant::users>("users"))

QUOREL_WIRE_DEFINE(LocalUserLoginBody, "LocalUserLoginBody", field<&LocalUserLoginBody::username>("username"),
                   field<&LocalUserLoginBody::password>("password"), field<&LocalUserLoginBody::remember>("remember"),
                   field<&LocalUserLoginBody::auto_login>("auto_login"))

QUOREL_WIRE_DEFINE(PlanFilterPrefs, "PlanFilterPrefs",
                   field<&PlanFilterPrefs::only_entry>("only_entry"),
                   field<&PlanFilterPrefs::only_planned>("only_planned"))



QUOREL_WIRE_DEFINE(MobileUserCreateBody, "MobileUserCreateBody",
    field<&MobileUserCreateBody::display_name>("display_name"),
    field<&MobileUserCreateBody::username>("username"),
    field<&MobileUserCreateBody::password>("password"),
    field<&MobileUserCreateBody::role>("role"),
    field<&MobileUserCreateBody::scoped_educator_uuid>("scoped_educator_uuid"),
    field<&MobileUserCreateBody::can_start_early>("can_start_early"),
    field<&MobileUserCreateBody::flow_scope>("flow_scope"),
    field<&MobileUserCreateBody::name_display>("name_display"))

QUOREL_WIRE_DEFINE(MobileUserDeleteBody, "MobileUserDeleteBody", field<&MobileUserDeleteBody::user_id>("user_id"))

QUOREL_WIRE_DEFINE(MobileUserPermissionsBody, "MobileUserPermissionsBody",
    field<&MobileUserPermissionsBody::user_id>("user_id"),
    field<&MobileUserPermissionsBody::role>("role"),
    field<&MobileUserPermissionsBody::scoped_educator_uuid>("scoped_educator_uuid"),
    field<&MobileUserPermissionsBody::can_start_early>("can_start_early"),
    field<&MobileUserPermissionsBody::flow_scope>("flow_scope"),
    field<&MobileUserPermissionsBody::name_display>("name_display"))

QUOREL_WIRE_DEFINE(MobileUserResetPasswordBody, "MobileUserResetPasswordBody",
    field<&MobileUserResetPasswordBody::user_id>("user_id"),
    field<&MobileUserResetPasswordBody::new_password>("new_password"))

QUOREL_WIRE_DEFINE(NotificationPrefs, "NotificationPrefs", field<&NotificationPrefs::mode>("mode"))

QUOREL_WIRE_DEFINE(SetPlanningConfigBody, "SetPlanningConfigBody",
                   field<&SetPlanningConfigBody::working_hours_start>("working_hours_start"),
                   field<&SetPlanningConfigBody::working_hours_end>("working_hours_end"),
                   field<&SetPlanningConfigBody::working_weekdays>("working_weekdays"),
                   field<&SetPlanningConfigBody::grid_minutes>("grid_minutes"))

QUOREL_WIRE_DEFINE(SetAttendanceCorrectionBody, "SetAttendanceCorrectionBody",
                   field<&SetAttendanceCorrectionBody::late_start_enabled>("late_start_enabled"),
                   field<&SetAttendanceCorrectionBody::late_start_max_minutes>("late_start_max_minutes"),
                   field<&SetAttendanceCorrectionBody::early_finish_enabled>("early_finish_enabled"),
                   field<&SetAttendanceCorrectionBody::early_finish_max_minutes>("early_finish_max_minutes"),
                   field<&SetAttendanceCorrectionBody::early_finish_ignore_educator_exit>(
                       "early_finish_ignore_educator_exit"),
                   field<&SetAttendanceCorrectionBody::early_start_enabled>("early_start_enabled"),
                   field<&SetAttendanceCorrectionBody::early_start_max_minutes>("early_start_max_minutes"))

QUOREL_WIRE_DEFINE(SetKeepAwakeBody, "SetKeepAwakeBody", field<&SetKeepAwakeBody::enabled>("enabled"))
QUOREL_WIRE_DEFINE(SetPollingIntervalBody, "SetPollingIntervalBody", field<&SetPollingIntervalBody::seconds>("seconds"))
QUOREL_WIRE_DEFINE(SetPlanFilterPrefsBody, "SetPlanFilterPrefsBody",
                   field<&SetPlanFilterPrefsBody::only_entry>("only_entry"),
                   field<&SetPlanFilterPrefsBody::only_planned>("only_planned"))
QUOREL_WIRE_DEFINE(RecoveryVerifyCodeBody, "RecoveryVerifyCodeBody", field<&RecoveryVerifyCodeBody::code>("code"))
QUOREL_WIRE_DEFINE(RecoveryResetPasswordBody, "RecoveryResetPasswordBody",
                   field<&RecoveryResetPasswordBody::grant>("grant"), field<&RecoveryResetPasswordBody::user_id>("user_id"),
                   field<&RecoveryResetPasswordBody::new_password>("new_password"))
QUOREL_WIRE_DEFINE(SetNotificationPrefsArgs, "SetNotificationPrefsArgs",
                   field<&SetNotificationPrefsArgs::prefs>("prefs"))

QUOREL_WIRE_DEFINE(CreateUserBody, "CreateUserBody", field<&CreateUserBody::display_name>("display_name"),
                   field<&CreateUserBody::password>("password"))
QUOREL_WIRE_DEFINE(DeleteUserBody, "DeleteUserBody", field<&DeleteUserBody::user_id>("user_id"))
QUOREL_WIRE_DEFINE(ChangePasswordBody, "ChangePasswordBody", field<&ChangePasswordBody::old_password>("old_password"),
                   field<&ChangePasswordBody::new_password>("new_password"))
QUOREL_WIRE_DEFINE(ResetPasswordBody, "ResetPasswordBody", field<&ResetPasswordBody::user_id>("user_id"),
                   field<&ResetPasswordBody::new_password>("new_password"))

}  // namespace quorel::accounts
