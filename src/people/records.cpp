#include "people/records.hpp"

#include "wire/define.hpp"

namespace quorel::people {

using wire::field;
using wire::kDefault;
using wire::kLeaveOff;

// The identity number may be left off too: an array holding only the name is then refused for
// the missing type (position 2), not for the number.
QUOREL_WIRE_DEFINE(CreateLocalPersonInput, "CreateLocalPersonInput",
    field<&CreateLocalPersonInput::full_name_plain>("full_name_plain"),
    field<&CreateLocalPersonInput::identity_number_plain>("identity_number_plain", kLeaveOff),
    field<&CreateLocalPersonInput::individual_type>("individual_type"),
    field<&CreateLocalPersonInput::show_in_planning>("show_in_planning", kDefault),
    field<&CreateLocalPersonInput::visible_weekdays>("visible_weekdays", kDefault),
    field<&CreateLocalPersonInput::phone>("phone", kLeaveOff))

QUOREL_WIRE_DEFINE(UpdateLocalPersonInput, "UpdateLocalPersonInput",
    field<&UpdateLocalPersonInput::uuid>("uuid"),
    field<&UpdateLocalPersonInput::full_name_plain>("full_name_plain"),
    field<&UpdateLocalPersonInput::identity_number_plain>("identity_number_plain", kLeaveOff),
    field<&UpdateLocalPersonInput::show_in_planning>("show_in_planning", kDefault),
    field<&UpdateLocalPersonInput::visible_weekdays>("visible_weekdays", kDefault),
    field<&UpdateLocalPersonInput::phone>("phone", kLeaveOff))

QUOREL_WIRE_DEFINE(PersonDayBody, "PersonDayBody",
    field<&PersonDayBody::uuid>("uuid"),
    field<&PersonDayBody::date>("date"))

QUOREL_WIRE_DEFINE(DayBoundsBody, "DayBoundsBody",
    field<&DayBoundsBody::date>("date"),
    field<&DayBoundsBody::individual_type>("individual_type"))

QUOREL_WIRE_DEFINE(CreateLocalPersonBody, "CreateLocalPersonBody",
    field<&CreateLocalPersonBody::input>("input"))

QUOREL_WIRE_DEFINE(UpdateLocalPersonBody, "UpdateLocalPersonBody",
    field<&UpdateLocalPersonBody::input>("input"))

QUOREL_WIRE_DEFINE(PersonUuidBody, "PersonUuidBody",
    field<&PersonUuidBody::uuid>("uuid"))

QUOREL_WIRE_DEFINE(ContactUuidBody, "ContactUuidBody",
    field<&ContactUuidBody::uuid>("uuid"))

QUOREL_WIRE_DEFINE(SetContactBody, "SetContactBody",
    field<&SetContactBody::uuid>("uuid"),
    field<&SetContactBody::phone>("phone"))

QUOREL_WIRE_DEFINE(SetPersonManualBody, "SetPersonManualBody",
    field<&SetPersonManualBody::uuid>("uuid"),
    field<&SetPersonManualBody::plain_name>("plain_name"),
    field<&SetPersonManualBody::plain_tc>("plain_tc"))

QUOREL_WIRE_DEFINE(SetMaskedOverridesBody, "SetMaskedOverridesBody",
    field<&SetMaskedOverridesBody::uuid>("uuid"),
    field<&SetMaskedOverridesBody::name_override>("name_override"),
    field<&SetMaskedOverridesBody::tc_override>("tc_override"))

QUOREL_WIRE_DEFINE(SetVisibleWeekdaysBody, "SetVisibleWeekdaysBody",
    field<&SetVisibleWeekdaysBody::uuid>("uuid"),
    field<&SetVisibleWeekdaysBody::mask>("mask"))

QUOREL_WIRE_DEFINE(SetShowInPlanningBody, "SetShowInPlanningBody",
    field<&SetShowInPlanningBody::uuid>("uuid"),
    field<&SetShowInPlanningBody::value>("value"))

QUOREL_WIRE_DEFINE(SetDefaultLessonKindBody, "SetDefaultLessonKindBody",
    field<&SetDefaultLessonKindBody::uuid>("uuid"),
    field<&SetDefaultLessonKindBody::kind_id>("kind_id", kLeaveOff))

QUOREL_WIRE_DEFINE(SetIndividualServiceBody, "SetIndividualServiceBody",
    field<&SetIndividualServiceBody::uuid>("uuid"),
    field<&SetIndividualServiceBody::service_id>("service_id", kLeaveOff),
    field<&SetIndividualServiceBody::service_note>("service_note", kLeaveOff),
    field<&SetIndividualServiceBody::return_service_mode>("return_service_mode", kLeaveOff),
    field<&SetIndividualServiceBody::return_service_id>("return_service_id", kLeaveOff),
    field<&SetIndividualServiceBody::return_note>("return_note", kLeaveOff))

QUOREL_WIRE_DEFINE(SetSortOrderBody, "SetSortOrderBody",
    field<&SetSortOrderBody::ordered_uuids>("ordered_uuids"))

QUOREL_WIRE_DEFINE(EducatorListItem, "EducatorListItem",
    field<&EducatorListItem::uuid>("uuid"),
    field<&EducatorListItem::display_name>("display_name"),
    field<&EducatorListItem::source>("source"))

QUOREL_WIRE_DEFINE(DbStats, "DbStats",
    field<&DbStats::activities>("activities"),
    field<&DbStats::people>("people"))

QUOREL_WIRE_DEFINE(PersonReferenceCounts, "PersonReferenceCounts",
    field<&PersonReferenceCounts::activities>("activities"),
    field<&PersonReferenceCounts::educator_plans>("educator_plans"),
    field<&PersonReferenceCounts::shifted_plans>("shifted_plans"),
    field<&PersonReferenceCounts::student_plans>("student_plans"),
    field<&PersonReferenceCounts::mobile_scopes>("mobile_scopes"),
    field<&PersonReferenceCounts::external_person_links>("external_person_links"),
    field<&PersonReferenceCounts::educator_session_screens>("educator_session_screens"),
    field<&PersonReferenceCounts::merge_aliases>("merge_aliases"),
    field<&PersonReferenceCounts::merge_history>("merge_history"))

QUOREL_WIRE_DEFINE(PersonDeletePreview, "PersonDeletePreview",
    field<&PersonDeletePreview::uuid>("uuid"),
    field<&PersonDeletePreview::source>("source"),
    field<&PersonDeletePreview::deleted_at>("deleted_at"),
    field<&PersonDeletePreview::merged_into_uuid>("merged_into_uuid"),
    field<&PersonDeletePreview::references>("references"),
    field<&PersonDeletePreview::hard_delete_eligible>("hard_delete_eligible"),
    field<&PersonDeletePreview::lineage_exists>("lineage_exists"),
    field<&PersonDeletePreview::may_reappear_after_sync>("may_reappear_after_sync"))

QUOREL_WIRE_DEFINE(PersonHardDeleteResult, "PersonHardDeleteResult",
    field<&PersonHardDeleteResult::uuid>("uuid"),
    field<&PersonHardDeleteResult::source>("source"),
    field<&PersonHardDeleteResult::may_reappear_after_sync>("may_reappear_after_sync"))

QUOREL_WIRE_DEFINE(CanonicalPersonState, "CanonicalPersonState",
    field<&CanonicalPersonState::uuid>("uuid"),
    field<&CanonicalPersonState::deleted>("deleted"),
    field<&CanonicalPersonState::individual_type>("individual_type"))

QUOREL_WIRE_DEFINE(DuplicateIdentityCandidate, "DuplicateIdentityCandidate",
    field<&DuplicateIdentityCandidate::uuid>("uuid"),
    field<&DuplicateIdentityCandidate::source>("source"),
    field<&DuplicateIdentityCandidate::deleted_at>("deleted_at"),
    field<&DuplicateIdentityCandidate::merged_into_uuid>("merged_into_uuid"),
    field<&DuplicateIdentityCandidate::canonical>("canonical"))

QUOREL_WIRE_DEFINE(PersonDayActivity, "PersonDayActivity",
    field<&PersonDayActivity::activity_type>("activity_type"),
    field<&PersonDayActivity::activity_time>("activity_time"))

}  // namespace quorel::people
