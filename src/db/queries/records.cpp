// The wire forms of the query records that requests carry as they are.
#include "db/queries/activities.hpp"
#include "db/queries/return_mode.hpp"

#include "wire/define.hpp"

namespace quorel::db {

QUOREL_WIRE_DEFINE(StudentServicePick, "StudentServicePick",
    wire::field<&StudentServicePick::service_id>("service_id", wire::kLeaveOff, "serviceId"),
    wire::field<&StudentServicePick::note>("note", wire::kLeaveOff, "serviceNote"),
    wire::field<&StudentServicePick::return_service_mode>("return_service_mode", wire::kDefault, "returnServiceMode"),
    wire::field<&StudentServicePick::return_service_id>("return_service_id", wire::kLeaveOff, "returnServiceId"),
    wire::field<&StudentServicePick::return_note>("return_note", wire::kLeaveOff, "returnNote"))

// camelCase on both channels, inside web bodies too.
QUOREL_WIRE_DEFINE(ActivityQueryFilter, "ActivityQueryFilter",
    wire::field<&ActivityQueryFilter::activity_type>("activityType"),
    wire::field<&ActivityQueryFilter::individual_type>("individualType"),
    wire::field<&ActivityQueryFilter::search>("search"),
    wire::field<&ActivityQueryFilter::start_date>("startDate"),
    wire::field<&ActivityQueryFilter::end_date>("endDate"),
    wire::field<&ActivityQueryFilter::individual_uuid>("individualUuid"),
    wire::field<&ActivityQueryFilter::is_matched_manually>("isMatchedManually"))

QUOREL_WIRE_DEFINE(ActivityPage, "ActivityPage",
    wire::field<&ActivityPage::items>("items"),
    wire::field<&ActivityPage::total>("total"))

QUOREL_WIRE_DEFINE(DailyCounts, "DailyCounts",
    wire::field<&DailyCounts::entries>("entries"),
    wire::field<&DailyCounts::exits>("exits"),
    wire::field<&DailyCounts::educators_entered>("educators_entered"),
    wire::field<&DailyCounts::students_entered>("students_entered"))

QUOREL_WIRE_DEFINE(PresenceSpanRow, "PresenceSpanRow",
    wire::field<&PresenceSpanRow::uuid>("uuid"),
    wire::field<&PresenceSpanRow::first_seen>("first_seen"),
    wire::field<&PresenceSpanRow::last_seen>("last_seen"),
    wire::field<&PresenceSpanRow::last_exit_at>("last_exit_at"))

}  // namespace quorel::db
