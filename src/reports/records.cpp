#include "reports/records.hpp"

#include "wire/define.hpp"
#include "wire/json.hpp"

namespace quorel::reports {

using wire::field;

QUOREL_WIRE_DEFINE(SessionCounts, "SessionCounts",
    field<&SessionCounts::planned>("planned"),
    field<&SessionCounts::on_time>("on_time"),
    field<&SessionCounts::late>("late"),
    field<&SessionCounts::incomplete>("incomplete"),
    field<&SessionCounts::absent>("absent"),
    field<&SessionCounts::exempt>("exempt"),
    field<&SessionCounts::delivered>("delivered"))

QUOREL_WIRE_DEFINE(SessionReportRow, "SessionReportRow",
    field<&SessionReportRow::zuv_uuid>("zuv_uuid"),
    field<&SessionReportRow::display_name>("display_name"),
    field<&SessionReportRow::individual>("individual"),
    field<&SessionReportRow::group>("group"))

QUOREL_WIRE_DEFINE(SessionReport, "SessionReport",
    field<&SessionReport::range_start>("range_start"),
    field<&SessionReport::range_end>("range_end"),
    field<&SessionReport::upcoming_excluded>("upcoming_excluded"),
    field<&SessionReport::educators>("educators"),
    field<&SessionReport::students>("students"))

QUOREL_WIRE_DEFINE(CoLateEntry, "CoLateEntry",
    field<&CoLateEntry::display_name>("display_name"),
    field<&CoLateEntry::delay_minutes>("delay_minutes"))

QUOREL_WIRE_DEFINE(SessionReportLesson, "SessionReportLesson",
    field<&SessionReportLesson::plan_id>("plan_id"),
    field<&SessionReportLesson::date>("date"),
    field<&SessionReportLesson::planned_start>("planned_start"),
    field<&SessionReportLesson::planned_end>("planned_end"),
    field<&SessionReportLesson::lesson_type>("lesson_type"),
    field<&SessionReportLesson::status>("status"),
    field<&SessionReportLesson::entry_at>("entry_at"),
    field<&SessionReportLesson::exit_at>("exit_at"),
    field<&SessionReportLesson::delay_minutes>("delay_minutes"),
    field<&SessionReportLesson::short_minutes>("short_minutes"),
    field<&SessionReportLesson::co_late>("co_late"))

QUOREL_WIRE_DEFINE(SessionReportPerson, "SessionReportPerson",
    field<&SessionReportPerson::zuv_uuid>("zuv_uuid"),
    field<&SessionReportPerson::display_name>("display_name"),
    field<&SessionReportPerson::role>("role"),
    field<&SessionReportPerson::lessons>("lessons"))

QUOREL_WIRE_DEFINE(RangeBody, "RangeBody",
    field<&RangeBody::start_date>("start_date"),
    field<&RangeBody::end_date>("end_date"))

QUOREL_WIRE_DEFINE(PersonDetailBody, "PersonDetailBody",
    field<&PersonDetailBody::role>("role"),
    field<&PersonDetailBody::zuv_uuid>("zuv_uuid"),
    field<&PersonDetailBody::start_date>("start_date"),
    field<&PersonDetailBody::end_date>("end_date"))

QUOREL_WIRE_DEFINE(RunComparisonBody, "RunComparisonBody",
    field<&RunComparisonBody::start_date>("start_date"),
    field<&RunComparisonBody::end_date>("end_date"))

QUOREL_WIRE_DEFINE(ReportCommandFailureBody, "ReportCommandFailureBody",
    field<&ReportCommandFailureBody::command>("command"),
    field<&ReportCommandFailureBody::kind>("kind"),
    field<&ReportCommandFailureBody::detail>("detail"))

QUOREL_WIRE_DEFINE(DailyCountsBody, "DailyCountsBody", field<&DailyCountsBody::start_of_day>("start_of_day"))

QUOREL_WIRE_DEFINE(VerifyZuvDataBody, "VerifyZuvDataBody", field<&VerifyZuvDataBody::days>("days"))
QUOREL_WIRE_DEFINE(VerifyReport, "VerifyReport", field<&VerifyReport::days>("days"),
                   field<&VerifyReport::scanned>("scanned"), field<&VerifyReport::missing>("missing"),
                   field<&VerifyReport::inserted>("inserted"), field<&VerifyReport::pages>("pages"))

QUOREL_WIRE_DEFINE(ExportXlsxBody, "ExportXlsxBody", field<&ExportXlsxBody::filter>("filter", wire::kDefault))

QUOREL_WIRE_DEFINE(QueryActivitiesBody, "QueryActivitiesBody",
    field<&QueryActivitiesBody::filter>("filter", wire::kDefault),
    field<&QueryActivitiesBody::page>("page"),
    field<&QueryActivitiesBody::page_size>("page_size"))

QUOREL_WIRE_DEFINE(BkdsStoreSessionBody, "BkdsStoreSessionBody",
    field<&BkdsStoreSessionBody::refresh_token>("refresh_token"))

}  // namespace quorel::reports
