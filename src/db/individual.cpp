#include "db/individual.hpp"

#include "wire/define.hpp"

namespace quorel::db {

using wire::field;
using wire::kDefault;
using wire::kLeaveOff;

// In the array form "identity_number" and "individual_type" must be given (the shortest form has
// eight values); every other field after "full_name" may be left off.
QUOREL_WIRE_DEFINE(Individual, "Individual",
    field<&Individual::uuid>("uuid"),
    field<&Individual::full_name>("full_name"),
    field<&Individual::full_name_plain>("full_name_plain", kLeaveOff),
    field<&Individual::full_name_masked_override>("full_name_masked_override", kLeaveOff),
    field<&Individual::identity_number>("identity_number"),
    field<&Individual::identity_number_plain>("identity_number_plain", kLeaveOff),
    field<&Individual::identity_number_masked_override>("identity_number_masked_override", kLeaveOff),
    field<&Individual::individual_type>("individual_type"),
    field<&Individual::source>("source", kDefault),
    field<&Individual::deleted_at>("deleted_at", kLeaveOff),
    field<&Individual::merged_into_uuid>("merged_into_uuid", kLeaveOff),
    field<&Individual::merged_at>("merged_at", kLeaveOff),
    field<&Individual::visible_weekdays>("visible_weekdays", kDefault),
    field<&Individual::show_in_planning>("show_in_planning", kDefault),
    field<&Individual::sort_order>("sort_order", kLeaveOff),
    field<&Individual::default_lesson_kind_id>("default_lesson_kind_id", kLeaveOff),
    field<&Individual::service_id>("service_id", kLeaveOff),
    field<&Individual::service_note>("service_note", kLeaveOff),
    field<&Individual::return_service_mode>("return_service_mode", kDefault),
    field<&Individual::return_service_id>("return_service_id", kLeaveOff),
    field<&Individual::return_note>("return_note", kLeaveOff))

}  // namespace quorel::db
