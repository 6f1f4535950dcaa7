#include "commands/records.hpp"

#include "wire/define.hpp"

namespace quorel::commands {

using wire::field;

QUOREL_WIRE_DEFINE(NoArgs, "NoArgs")
QUOREL_WIRE_DEFINE(StartupState, "StartupState", field<&StartupState::status>("status"))
QUOREL_WIRE_DEFINE(OpenExternalUrlBody, "OpenExternalUrlBody", field<&OpenExternalUrlBody::url>("url"))
QUOREL_WIRE_DEFINE(WindowDebugEventBody, "WindowDebugEventBody", field<&WindowDebugEventBody::event>("event"),
    field<&WindowDebugEventBody::detail>("detail"))
QUOREL_WIRE_DEFINE(IpRangeAnswer, "IpRangeAnswer", field<&IpRangeAnswer::start>("start"), field<&IpRangeAnswer::end>("end"))

}  // namespace quorel::commands

namespace quorel::db {
QUOREL_WIRE_DEFINE(DayComputeRules, "DayComputeRules",
    wire::field<&DayComputeRules::late_start_enabled>("late_start_enabled"),
    wire::field<&DayComputeRules::late_start_max_minutes>("late_start_max_minutes"),
    wire::field<&DayComputeRules::early_finish_enabled>("early_finish_enabled"),
    wire::field<&DayComputeRules::early_finish_max_minutes>("early_finish_max_minutes"),
    wire::field<&DayComputeRules::early_finish_ignore_educator_exit>("early_finish_ignore_educator_exit"),
    wire::field<&DayComputeRules::early_start_enabled>("early_start_enabled"),
    wire::field<&DayComputeRules::early_start_max_minutes>("early_start_max_minutes"))
QUOREL_WIRE_DEFINE(LessonKind, "LessonKind",
    wire::field<&LessonKind::id>("id"),
    wire::field<&LessonKind::name>("name"),
    wire::field<&LessonKind::camera_check>("camera_check"),
    wire::field<&LessonKind::flexible>("flexible"),
    wire::field<&LessonKind::color>("color"),
    wire::field<&LessonKind::color_on_time>("color_on_time"),
    wire::field<&LessonKind::color_incomplete>("color_incomplete"),
    wire::field<&LessonKind::color_absent>("color_absent"),
    wire::field<&LessonKind::active>("active"),
    wire::field<&LessonKind::break_minutes>("break_minutes"),
    wire::field<&LessonKind::is_builtin>("is_builtin"),
    wire::field<&LessonKind::sort_order>("sort_order", wire::kSkipWrite | wire::kDefault))
QUOREL_WIRE_DEFINE(Service, "Service",
    wire::field<&Service::id>("id"),
    wire::field<&Service::name>("name"),
    wire::field<&Service::color>("color"),
    wire::field<&Service::note>("note"),
    wire::field<&Service::active>("active"),
    wire::field<&Service::sort_order>("sort_order", wire::kSkipWrite | wire::kDefault))
}  // namespace quorel::db
