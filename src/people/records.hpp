// The people area's records as they cross the two channels: the inputs and request bodies of the
// people operations, and the results the user interfaces receive.
//
// Bodies are read with snake_case keys on the web; the desktop commands take the same values as
// camelCase arguments (the nested inputs keep their own keys). None of the bodies is written.
#pragma once

#include "db/activity.hpp"
#include "db/queries/activities.hpp"
#include "db/queries/people.hpp"
#include "db/queries/return_mode.hpp"
#include "util/calendar.hpp"
#include "wire/record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorel::people {

// The shared enumerations and records declared with the queries that store them.
using ActivityType = db::ActivityType;
using PersonSource = db::IndividualSource;
using ReturnServiceMode = db::ReturnServiceMode;
using StudentServicePick = db::StudentServicePick;
using ActivityQueryFilter = db::ActivityQueryFilter;
using Individual = db::Individual;

// ---- inputs ---------------------------------------------------------------------------------

// A new local person. Array form: at least the first three values.
struct CreateLocalPersonInput {
  std::string full_name_plain;
  std::optional<std::string> identity_number_plain;
  std::int32_t individual_type = 0;
  bool show_in_planning = true;
  std::int32_t visible_weekdays = 127;
  std::optional<std::string> phone;
};
QUOREL_WIRE_RECORD(CreateLocalPersonInput);

// The new values of a local person; its type never changes. Array form: at least two values.
struct UpdateLocalPersonInput {
  std::string uuid;
  std::string full_name_plain;
  std::optional<std::string> identity_number_plain;
  bool show_in_planning = true;
  std::int32_t visible_weekdays = 127;
  std::optional<std::string> phone;
};
QUOREL_WIRE_RECORD(UpdateLocalPersonInput);

// ---- request bodies -------------------------------------------------------------------------

// The day of these bodies is read as a date: a text that is none (an empty one, a month, a
// date-time) is refused before the activities are read.
struct PersonDayBody {
  std::string uuid;
  util::RequestDate date;
};
QUOREL_WIRE_RECORD(PersonDayBody);

struct DayBoundsBody {
  util::RequestDate date;
  std::optional<std::int32_t> individual_type;
};
QUOREL_WIRE_RECORD(DayBoundsBody);

struct CreateLocalPersonBody {
  CreateLocalPersonInput input;
};
QUOREL_WIRE_RECORD(CreateLocalPersonBody);

struct UpdateLocalPersonBody {
  UpdateLocalPersonInput input;
};
QUOREL_WIRE_RECORD(UpdateLocalPersonBody);

struct PersonUuidBody {
  std::string uuid;
};
QUOREL_WIRE_RECORD(PersonUuidBody);

struct ContactUuidBody {
  std::string uuid;
};
QUOREL_WIRE_RECORD(ContactUuidBody);

struct SetContactBody {
  std::string uuid;
  std::optional<std::string> phone;
};
QUOREL_WIRE_RECORD(SetContactBody);

struct SetPersonManualBody {
  std::string uuid;
  std::optional<std::string> plain_name;
  std::optional<std::string> plain_tc;
};
QUOREL_WIRE_RECORD(SetPersonManualBody);

struct SetMaskedOverridesBody {
  std::string uuid;
  std::optional<std::string> name_override;
  std::optional<std::string> tc_override;
};
QUOREL_WIRE_RECORD(SetMaskedOverridesBody);

struct SetVisibleWeekdaysBody {
  std::string uuid;
  std::int32_t mask = 0;
};
QUOREL_WIRE_RECORD(SetVisibleWeekdaysBody);

struct SetShowInPlanningBody {
  std::string uuid;
  bool value = false;
};
QUOREL_WIRE_RECORD(SetShowInPlanningBody);

// Array form: may end after `uuid`.
struct SetDefaultLessonKindBody {
  std::string uuid;
  std::optional<std::int64_t> kind_id;
};
QUOREL_WIRE_RECORD(SetDefaultLessonKindBody);

// Array form: may end after `uuid`. An absent or null mode is `same`.
struct SetIndividualServiceBody {
  std::string uuid;
  std::optional<std::int64_t> service_id;
  std::optional<std::string> service_note;
  std::optional<ReturnServiceMode> return_service_mode;
  std::optional<std::int64_t> return_service_id;
  std::optional<std::string> return_note;
};
QUOREL_WIRE_RECORD(SetIndividualServiceBody);

struct SetSortOrderBody {
  std::vector<std::string> ordered_uuids;
};
QUOREL_WIRE_RECORD(SetSortOrderBody);

// ---- results --------------------------------------------------------------------------------

// One live educator of the educator list.
struct EducatorListItem {
  std::string uuid;
  std::string display_name;  // the plain name when set and not empty, else full_name
  std::string source;        // as stored: "zuv" or "local"
  bool operator==(const EducatorListItem&) const = default;
};
QUOREL_WIRE_RECORD(EducatorListItem);

struct DbStats {
  std::int64_t activities = 0;  // every activity row
  std::int64_t people = 0;      // people neither deleted nor merged
  bool operator==(const DbStats&) const = default;
};
QUOREL_WIRE_RECORD(DbStats);

// What points at a person; decides a hard delete.
struct PersonReferenceCounts {
  std::int64_t activities = 0;
  std::int64_t educator_plans = 0;
  std::int64_t shifted_plans = 0;
  std::int64_t student_plans = 0;
  std::int64_t mobile_scopes = 0;
  std::int64_t external_person_links = 0;
  std::int64_t educator_session_screens = 0;
  std::int64_t merge_aliases = 0;
  std::int64_t merge_history = 0;
  bool operator==(const PersonReferenceCounts&) const = default;
};
QUOREL_WIRE_RECORD(PersonReferenceCounts);

struct PersonDeletePreview {
  std::string uuid;
  PersonSource source = PersonSource::zuv;
  std::optional<util::UtcStamp> deleted_at;
  std::optional<std::string> merged_into_uuid;
  PersonReferenceCounts references;
  bool hard_delete_eligible = false;
  bool lineage_exists = false;
  bool may_reappear_after_sync = false;
  bool operator==(const PersonDeletePreview&) const = default;
};
QUOREL_WIRE_RECORD(PersonDeletePreview);

struct PersonHardDeleteResult {
  std::string uuid;
  PersonSource source = PersonSource::zuv;
  bool may_reappear_after_sync = false;
  bool operator==(const PersonHardDeleteResult&) const = default;
};
QUOREL_WIRE_RECORD(PersonHardDeleteResult);

// The person at the end of a merge chain.
struct CanonicalPersonState {
  std::string uuid;
  bool deleted = false;
  std::optional<std::int32_t> individual_type;
  bool operator==(const CanonicalPersonState&) const = default;
};
QUOREL_WIRE_RECORD(CanonicalPersonState);

// Another person with the same plain identity number.
struct DuplicateIdentityCandidate {
  std::string uuid;
  PersonSource source = PersonSource::zuv;
  std::optional<util::UtcStamp> deleted_at;
  std::optional<std::string> merged_into_uuid;
  std::optional<CanonicalPersonState> canonical;
  bool operator==(const DuplicateIdentityCandidate&) const = default;
};
QUOREL_WIRE_RECORD(DuplicateIdentityCandidate);

// One entry or exit of a person's day.
struct PersonDayActivity {
  ActivityType activity_type = ActivityType::entry;
  util::InstantText activity_time;  // as stored
  bool operator==(const PersonDayActivity&) const = default;
};
QUOREL_WIRE_RECORD(PersonDayActivity);

}  // namespace quorel::people
