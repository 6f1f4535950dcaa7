// Whole program records for tests: the members a test names, the rest empty, so a fixture is the
// record the program sends and a renamed member fails the type check here too.
import type { Activity, IndividualRow } from '../api/records'

/** A person with no name, no identity number, no service, not shown in planning. */
export function person(fields: Pick<IndividualRow, 'uuid'> & Partial<IndividualRow>): IndividualRow {
  return {
    full_name: '',
    full_name_plain: null,
    full_name_masked_override: null,
    identity_number: null,
    identity_number_plain: null,
    identity_number_masked_override: null,
    individual_type: null,
    source: 'zuv',
    deleted_at: null,
    merged_into_uuid: null,
    merged_at: null,
    visible_weekdays: 127,
    show_in_planning: false,
    sort_order: null,
    default_lesson_kind_id: null,
    service_id: null,
    service_note: null,
    return_service_mode: 'same',
    return_service_id: null,
    return_note: null,
    ...fields,
  }
}

/** An entry reading of nobody, matched by the camera. */
export function activity(fields: Pick<Activity, 'uuid'> & Partial<Activity>): Activity {
  return {
    individual_uuid: '',
    activity_type: 'entry',
    activity_time: '',
    is_matched_manually: false,
    manuel_match_time: null,
    manual_match_similarity_score: null,
    roi_url: null,
    created_at: '',
    updated_at: '',
    local_inserted_at: null,
    ...fields,
  }
}
