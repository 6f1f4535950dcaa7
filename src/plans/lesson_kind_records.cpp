#include "plans/lesson_kind_records.hpp"

#include "wire/define.hpp"

namespace quorel::plans {

QUOREL_WIRE_DEFINE(CreateLessonKindBody, "CreateLessonKindBody",
    wire::field<&CreateLessonKindBody::name>("name"),
    wire::field<&CreateLessonKindBody::camera_check>("camera_check"),
    wire::field<&CreateLessonKindBody::flexible>("flexible"),
    wire::field<&CreateLessonKindBody::color>("color", wire::kLeaveOff),
    wire::field<&CreateLessonKindBody::color_on_time>("color_on_time", wire::kLeaveOff),
    wire::field<&CreateLessonKindBody::color_incomplete>("color_incomplete", wire::kLeaveOff),
    wire::field<&CreateLessonKindBody::color_absent>("color_absent", wire::kLeaveOff),
    wire::field<&CreateLessonKindBody::break_minutes>("break_minutes", wire::kLeaveOff))

QUOREL_WIRE_DEFINE(UpdateLessonKindBody, "UpdateLessonKindBody",
    wire::field<&UpdateLessonKindBody::id>("id"),
    wire::field<&UpdateLessonKindBody::name>("name"),
    wire::field<&UpdateLessonKindBody::camera_check>("camera_check"),
    wire::field<&UpdateLessonKindBody::flexible>("flexible"),
    wire::field<&UpdateLessonKindBody::color>("color"),
    wire::field<&UpdateLessonKindBody::color_on_time>("color_on_time"),
    wire::field<&UpdateLessonKindBody::color_incomplete>("color_incomplete"),
    wire::field<&UpdateLessonKindBody::color_absent>("color_absent"),
    wire::field<&UpdateLessonKindBody::active>("active"),
    wire::field<&UpdateLessonKindBody::break_minutes>("break_minutes", wire::kLeaveOff))

QUOREL_WIRE_DEFINE(DeleteLessonKindBody, "DeleteLessonKindBody", wire::field<&DeleteLessonKindBody::id>("id"))

}  // namespace quorel::plans
