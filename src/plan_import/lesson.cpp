#include "plan_import/lesson.hpp"

#include "wire/define.hpp"

namespace quorel::plan_import {

using wire::field;

QUOREL_WIRE_DEFINE(PersonKey, "PersonKey", field<&PersonKey::kind>("kind"),
                   field<&PersonKey::external_id>("external_id"))

QUOREL_WIRE_DEFINE(ImportLesson, "ImportLesson", field<&ImportLesson::external_id>("external_id"),
                   field<&ImportLesson::date>("date"), field<&ImportLesson::start>("start"),
                   field<&ImportLesson::end>("end"), field<&ImportLesson::educator>("educator"),
                   field<&ImportLesson::students>("students"), field<&ImportLesson::session_name>("session_name"),
                   field<&ImportLesson::classroom>("classroom"), field<&ImportLesson::module>("module"))

QUOREL_WIRE_DEFINE(ImportPerson, "ImportPerson", field<&ImportPerson::key>("key"),
                   field<&ImportPerson::full_name>("full_name"),
                   field<&ImportPerson::identity_number>("identity_number"),
                   field<&ImportPerson::resolved_uuid>("resolved_uuid"), field<&ImportPerson::ignored>("ignored"),
                   field<&ImportPerson::remembered>("remembered"),
                   field<&ImportPerson::needs_review>("needs_review"),
                   field<&ImportPerson::suggestion>("suggestion"), field<&ImportPerson::confidence>("confidence"))

QUOREL_WIRE_DEFINE(ImportFetchResult, "ImportFetchResult", field<&ImportFetchResult::lessons>("lessons"),
                   field<&ImportFetchResult::people>("people"),
                   field<&ImportFetchResult::unreadable>("unreadable"))

}  // namespace quorel::plan_import
