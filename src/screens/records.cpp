#include "screens/records.hpp"

#include "wire/define.hpp"

namespace quorel::screens {

using wire::field;
using wire::kLeaveOff;
using wire::kOmitNone;

std::string ScreenError::to_string() const {
  switch (kind) {
    case Kind::database: return detail;
    case Kind::crypto: return detail.empty() ? std::string("invalid key length") : "aes-gcm failed: " + detail;
    case Kind::not_found: return "not found";
    case Kind::bad_kind: return "invalid kind value: " + detail;
    case Kind::collision_exhausted: return "collision exhausted";
  }
  return detail;
}

ScreenResult<ScreenKind> parse_screen_kind(std::string_view text) {
  if (auto k = wire::enum_from_text<ScreenKind>(text)) return *k;
  return std::unexpected(ScreenError::bad_kind(std::string(text)));
}

ScreenResult<ScreenMode> parse_screen_mode(std::string_view text) {
  if (auto m = wire::enum_from_text<ScreenMode>(text)) return *m;
  return std::unexpected(ScreenError::bad_kind(std::string(text)));
}

RoleFilter parse_screen_role_filter(std::string_view text) {
  if (text == "student") return RoleFilter::student;
  if (text == "educator") return RoleFilter::educator;
  return RoleFilter::all;
}

NameDisplay parse_name_display(std::string_view text) {
  return text == "plain" ? NameDisplay::plain : NameDisplay::masked;
}

ScreenKind parse_screen_kind_lenient(std::string_view text) {
  return wire::enum_from_text<ScreenKind>(text).value_or(ScreenKind::live_feed);
}

ScreenMode parse_screen_mode_lenient(std::string_view text) {
  return text == "server" ? ScreenMode::server : ScreenMode::local;
}

QUOREL_WIRE_DEFINE(ScreenDetail, "ScreenRow",
    field<&ScreenDetail::id>("id"),
    field<&ScreenDetail::name>("name"),
    field<&ScreenDetail::kind>("kind"),
    field<&ScreenDetail::mode>("mode"),
    field<&ScreenDetail::access_code>("access_code"),
    field<&ScreenDetail::password>("password"),
    field<&ScreenDetail::relay_url>("relay_url"),
    field<&ScreenDetail::role_filter>("role_filter"),
    field<&ScreenDetail::name_display>("name_display"),
    field<&ScreenDetail::enabled>("enabled"),
    field<&ScreenDetail::config_json>("config_json"))

QUOREL_WIRE_DEFINE(ScreenListItem, "ScreenListItem",
    field<&ScreenListItem::id>("id"),
    field<&ScreenListItem::name>("name"),
    field<&ScreenListItem::kind>("kind"),
    field<&ScreenListItem::mode>("mode"),
    field<&ScreenListItem::access_code>("access_code"),
    field<&ScreenListItem::role_filter>("role_filter"),
    field<&ScreenListItem::name_display>("name_display"),
    field<&ScreenListItem::enabled>("enabled"),
    field<&ScreenListItem::config_json>("config_json"))

QUOREL_WIRE_DEFINE(ScreenRuntimeStatus, "ScreenRuntimeStatus",
    field<&ScreenRuntimeStatus::id>("id"),
    field<&ScreenRuntimeStatus::connected_peers>("connected_peers"),
    field<&ScreenRuntimeStatus::online>("online"),
    field<&ScreenRuntimeStatus::last_error>("last_error"))

QUOREL_WIRE_DEFINE(NetworkInfo, "NetworkInfo",
    field<&NetworkInfo::local_ip>("local_ip"),
    field<&NetworkInfo::port>("port"),
    field<&NetworkInfo::web_port>("web_port"),
    field<&NetworkInfo::presence_url>("presence_url"),
    field<&NetworkInfo::relay_url>("relay_url"),
    field<&NetworkInfo::worker_url>("worker_url"))

QUOREL_WIRE_DEFINE(LocalServerConfig, "LocalServerConfig",
    field<&LocalServerConfig::worker_url>("worker_url"),
    field<&LocalServerConfig::presence_url>("presence_url"),
    field<&LocalServerConfig::relay_url>("relay_url"))

QUOREL_WIRE_DEFINE(ScreenRegistration, "ScreenRegistration",
    field<&ScreenRegistration::mode>("mode"),
    field<&ScreenRegistration::tenant>("tenant"),
    field<&ScreenRegistration::code>("code"),
    field<&ScreenRegistration::producer_token_hash>("producer_token_hash", kLeaveOff | kOmitNone))

QUOREL_WIRE_DEFINE(ScreenCodeRotation, "ScreenCodeRotation",
    field<&ScreenCodeRotation::old_code>("old_code"),
    field<&ScreenCodeRotation::new_code>("new_code"),
    field<&ScreenCodeRotation::old_producer_token>("old_producer_token", kLeaveOff | kOmitNone),
    field<&ScreenCodeRotation::new_producer_token_hash>("new_producer_token_hash", kLeaveOff | kOmitNone))

QUOREL_WIRE_DEFINE(ProducerTokenField, "ProducerTokenField",
    field<&ProducerTokenField::producer_token>("producer_token", kLeaveOff | kOmitNone))

QUOREL_WIRE_DEFINE(RelayUrls, "RelayUrls",
    field<&RelayUrls::relay_url>("relay_url"),
    field<&RelayUrls::presence_url>("presence_url"))

QUOREL_WIRE_DEFINE(RegisterResp, "RegisterResp",
                   field<&RegisterResp::code>("code"),
                   field<&RegisterResp::relay_url>("relay_url", kLeaveOff),
                   field<&RegisterResp::producer_jwt>("producer_jwt", kLeaveOff),
                   field<&RegisterResp::presence_url>("presence_url", kLeaveOff))

QUOREL_WIRE_DEFINE(Codes, "Codes",
                   field<&Codes::relay_url>("relay_url", kLeaveOff),
                   field<&Codes::presence_url>("presence_url", kLeaveOff))



QUOREL_WIRE_DEFINE(ScreenInput, "ScreenInput",
    field<&ScreenInput::name>("name"),
    field<&ScreenInput::kind>("kind"),
    field<&ScreenInput::mode>("mode"),
    field<&ScreenInput::password>("password"),
    field<&ScreenInput::relay_url>("relay_url"),
    field<&ScreenInput::role_filter>("role_filter"),
    field<&ScreenInput::name_display>("name_display"),
    field<&ScreenInput::enabled>("enabled"),
    field<&ScreenInput::config_json>("config_json"))

QUOREL_WIRE_DEFINE(ScreenIdBody, "ScreenIdBody", field<&ScreenIdBody::id>("id"))

QUOREL_WIRE_DEFINE(CreateScreenBody, "CreateScreenBody", field<&CreateScreenBody::input>("input"))

QUOREL_WIRE_DEFINE(UpdateScreenBody, "UpdateScreenBody",
    field<&UpdateScreenBody::id>("id"),
    field<&UpdateScreenBody::input>("input"))

QUOREL_WIRE_DEFINE(SetScreenEnabledBody, "SetScreenEnabledBody",
    field<&SetScreenEnabledBody::id>("id"),
    field<&SetScreenEnabledBody::enabled>("enabled"))

QUOREL_WIRE_DEFINE(SetScreenPasswordBody, "SetScreenPasswordBody",
    field<&SetScreenPasswordBody::id>("id"),
    field<&SetScreenPasswordBody::new_password>("new_password"))

QUOREL_WIRE_DEFINE(LiveFeedItem, "LiveFeedItem",
    field<&LiveFeedItem::uuid>("uuid"),
    field<&LiveFeedItem::direction>("direction"),
    field<&LiveFeedItem::time>("time"),
    field<&LiveFeedItem::display_name>("display_name"),
    field<&LiveFeedItem::role>("role"),
    field<&LiveFeedItem::first_entry_at>("first_entry_at", kOmitNone),
    field<&LiveFeedItem::planned_exit_at>("planned_exit_at", kOmitNone),
    field<&LiveFeedItem::has_exempt_plan>("has_exempt_plan"))

QUOREL_WIRE_DEFINE(LiveFeedSnapshot, "LiveFeedSnapshot",
    field<&LiveFeedSnapshot::recent>("recent"),
    field<&LiveFeedSnapshot::config>("config"))

QUOREL_WIRE_DEFINE(PendingRow, "PendingRow",
    field<&PendingRow::plan_id>("plan_id"),
    field<&PendingRow::person_uuid>("person_uuid"),
    field<&PendingRow::slot_start>("slot_start"),
    field<&PendingRow::expected_person>("expected_person"),
    field<&PendingRow::role>("role"),
    field<&PendingRow::status>("status"),
    field<&PendingRow::minutes_until>("minutes_until"),
    field<&PendingRow::direction>("direction"),
    field<&PendingRow::early_exit_at>("early_exit_at"))

QUOREL_WIRE_DEFINE(PendingEligibleRow, "PendingEligibleRow",
    field<&PendingEligibleRow::plan_id>("plan_id"),
    field<&PendingEligibleRow::person_uuid>("person_uuid"),
    field<&PendingEligibleRow::direction>("direction"),
    field<&PendingEligibleRow::evidence_activity_uuid>("evidence_activity_uuid"))

QUOREL_WIRE_DEFINE(PendingSnapshot, "PendingSnapshot",
    field<&PendingSnapshot::today>("today"),
    field<&PendingSnapshot::rows>("rows"),
    field<&PendingSnapshot::eligible_rows>("eligible_rows", kOmitNone),
    field<&PendingSnapshot::config>("config"))

QUOREL_WIRE_DEFINE(StudentAttendanceRow, "StudentAttendanceRow",
    field<&StudentAttendanceRow::uuid>("uuid"),
    field<&StudentAttendanceRow::display_name>("display_name"),
    field<&StudentAttendanceRow::has_entry>("has_entry"))

QUOREL_WIRE_DEFINE(EducatorSession, "EducatorSession",
    field<&EducatorSession::lesson_ids>("lesson_ids"),
    field<&EducatorSession::start_at>("start_at"),
    field<&EducatorSession::plan_end_at>("plan_end_at"),
    field<&EducatorSession::effective_end_at>("effective_end_at"),
    field<&EducatorSession::student_uuids>("student_uuids"),
    field<&EducatorSession::student_names>("student_names"),
    field<&EducatorSession::breaks>("breaks"),
    field<&EducatorSession::display_label>("display_label"),
    field<&EducatorSession::next_lesson_notes>("next_lesson_notes"),
    field<&EducatorSession::student_attendance>("student_attendance"),
    field<&EducatorSession::started>("started"),
    field<&EducatorSession::exempt>("exempt"),
    field<&EducatorSession::kind_name>("kind_name", kOmitNone))

QUOREL_WIRE_DEFINE(ActionMessage, "ActionMessage",
    field<&ActionMessage::scenario>("scenario"),
    field<&ActionMessage::lines>("lines"))

QUOREL_WIRE_DEFINE(RecentActivityRow, "RecentActivityRow",
    field<&RecentActivityRow::uuid>("uuid"),
    field<&RecentActivityRow::individual_uuid>("individual_uuid"),
    field<&RecentActivityRow::display_name>("display_name"),
    field<&RecentActivityRow::direction>("direction"),
    field<&RecentActivityRow::time>("time"),
    field<&RecentActivityRow::first_entry_at>("first_entry_at", kOmitNone),
    field<&RecentActivityRow::planned_exit_at>("planned_exit_at", kOmitNone),
    field<&RecentActivityRow::has_exempt_plan>("has_exempt_plan"))

QUOREL_WIRE_DEFINE(EducatorSessionSnapshot, "EducatorSessionSnapshot",
    field<&EducatorSessionSnapshot::today>("today"),
    field<&EducatorSessionSnapshot::educator_uuid>("educator_uuid"),
    field<&EducatorSessionSnapshot::educator_display>("educator_display"),
    field<&EducatorSessionSnapshot::server_time>("server_time"),
    field<&EducatorSessionSnapshot::status>("status"),
    field<&EducatorSessionSnapshot::status_message>("status_message"),
    field<&EducatorSessionSnapshot::active_session>("active_session"),
    field<&EducatorSessionSnapshot::action_message>("action_message"),
    field<&EducatorSessionSnapshot::sessions>("sessions"),
    field<&EducatorSessionSnapshot::relevant_uuids>("relevant_uuids"),
    field<&EducatorSessionSnapshot::educator_entry_at>("educator_entry_at"),
    field<&EducatorSessionSnapshot::educator_exit_at>("educator_exit_at"),
    field<&EducatorSessionSnapshot::recent_activities>("recent_activities"),
    field<&EducatorSessionSnapshot::error>("error"),
    field<&EducatorSessionSnapshot::config>("config"))

QUOREL_WIRE_DEFINE(DailyAttendanceActivity, "DailyAttendanceActivity",
    field<&DailyAttendanceActivity::time>("time"),
    field<&DailyAttendanceActivity::direction>("direction"))

QUOREL_WIRE_DEFINE(DailyAttendanceRow, "DailyAttendanceRow",
    field<&DailyAttendanceRow::uuid>("uuid"),
    field<&DailyAttendanceRow::display_name>("display_name"),
    field<&DailyAttendanceRow::role>("role"),
    field<&DailyAttendanceRow::first_entry>("first_entry"),
    field<&DailyAttendanceRow::last_exit>("last_exit"),
    field<&DailyAttendanceRow::planned_first_entry>("planned_first_entry"),
    field<&DailyAttendanceRow::planned_last_exit>("planned_last_exit"),
    field<&DailyAttendanceRow::planned_exit_at>("planned_exit_at", kOmitNone),
    field<&DailyAttendanceRow::in_plan>("in_plan"),
    field<&DailyAttendanceRow::has_exempt_plan>("has_exempt_plan"),
    field<&DailyAttendanceRow::activities>("activities"))

QUOREL_WIRE_DEFINE(DailyAttendanceSnapshot, "DailyAttendanceSnapshot",
    field<&DailyAttendanceSnapshot::today>("today"),
    field<&DailyAttendanceSnapshot::rows>("rows"),
    field<&DailyAttendanceSnapshot::config>("config"))

QUOREL_WIRE_DEFINE(PlanControlRow, "PlanControlRow",
    field<&PlanControlRow::person_uuid>("person_uuid"),
    field<&PlanControlRow::display_name>("display_name"),
    field<&PlanControlRow::role>("role"),
    field<&PlanControlRow::state>("state"),
    field<&PlanControlRow::planned_start_at>("planned_start_at"),
    field<&PlanControlRow::planned_end_at>("planned_end_at"),
    field<&PlanControlRow::first_entry_at>("first_entry_at"),
    field<&PlanControlRow::last_exit_at>("last_exit_at"),
    field<&PlanControlRow::minutes_early>("minutes_early", kOmitNone),
    field<&PlanControlRow::has_exempt_plan>("has_exempt_plan"))

QUOREL_WIRE_DEFINE(PlanControlEvent, "PlanControlEvent",
    field<&PlanControlEvent::activity_uuid>("activity_uuid"),
    field<&PlanControlEvent::person_uuid>("person_uuid"),
    field<&PlanControlEvent::display_name>("display_name"),
    field<&PlanControlEvent::role>("role"),
    field<&PlanControlEvent::time>("time"),
    field<&PlanControlEvent::kind>("kind"),
    field<&PlanControlEvent::direction>("direction", kOmitNone),
    field<&PlanControlEvent::planned_end_at>("planned_end_at"),
    field<&PlanControlEvent::minutes_early>("minutes_early", kOmitNone))

QUOREL_WIRE_DEFINE(NoPlanRow, "NoPlanRow",
    field<&NoPlanRow::person_uuid>("person_uuid"),
    field<&NoPlanRow::display_name>("display_name"),
    field<&NoPlanRow::role>("role"),
    field<&NoPlanRow::entry_at>("entry_at"),
    field<&NoPlanRow::exit_at>("exit_at"),
    field<&NoPlanRow::activity_count>("activity_count"))

QUOREL_WIRE_DEFINE(PlanControlSnapshot, "PlanControlSnapshot",
    field<&PlanControlSnapshot::today>("today"),
    field<&PlanControlSnapshot::server_time>("server_time"),
    field<&PlanControlSnapshot::rows>("rows"),
    field<&PlanControlSnapshot::events>("events"),
    field<&PlanControlSnapshot::no_plan_rows>("no_plan_rows"),
    field<&PlanControlSnapshot::config>("config"))

QUOREL_WIRE_DEFINE(ServiceTrackingRow, "ServiceTrackingRow",
    field<&ServiceTrackingRow::uuid>("uuid"),
    field<&ServiceTrackingRow::display_name>("display_name"),
    field<&ServiceTrackingRow::service_id>("service_id"),
    field<&ServiceTrackingRow::service_name>("service_name"),
    field<&ServiceTrackingRow::service_color>("service_color"),
    field<&ServiceTrackingRow::note>("note"),
    field<&ServiceTrackingRow::at>("at"),
    field<&ServiceTrackingRow::status>("status"),
    field<&ServiceTrackingRow::since>("since"),
    field<&ServiceTrackingRow::camera>("camera"),
    field<&ServiceTrackingRow::past>("past"),
    field<&ServiceTrackingRow::day>("day"))

QUOREL_WIRE_DEFINE(ServiceTrackingService, "ServiceTrackingService",
    field<&ServiceTrackingService::id>("id"),
    field<&ServiceTrackingService::name>("name"),
    field<&ServiceTrackingService::color>("color"))

QUOREL_WIRE_DEFINE(ServiceTrackingSnapshot, "ServiceTrackingSnapshot",
    field<&ServiceTrackingSnapshot::today>("today"),
    field<&ServiceTrackingSnapshot::now>("now"),
    field<&ServiceTrackingSnapshot::lists>("lists"),
    field<&ServiceTrackingSnapshot::pickups>("pickups"),
    field<&ServiceTrackingSnapshot::dropoffs>("dropoffs"),
    field<&ServiceTrackingSnapshot::next_pickup_at>("next_pickup_at"),
    field<&ServiceTrackingSnapshot::next_dropoff_at>("next_dropoff_at"),
    field<&ServiceTrackingSnapshot::tomorrow>("tomorrow"),
    field<&ServiceTrackingSnapshot::services>("services"),
    field<&ServiceTrackingSnapshot::config>("config"))

}  // namespace quorel::screens
