#include "bkds/records.hpp"

#include "wire/define.hpp"

namespace quorel::bkds {

using wire::field;

QUOREL_WIRE_DEFINE(BkdsDiffRow, "BkdsDiffRow",
                   field<&BkdsDiffRow::day>("day"),
                   field<&BkdsDiffRow::individual_uuid>("individual_uuid"),
                   field<&BkdsDiffRow::individual_type>("individual_type"),
                   field<&BkdsDiffRow::full_name_masked>("full_name_masked"),
                   field<&BkdsDiffRow::zuv_first>("zuv_first"),
                   field<&BkdsDiffRow::zuv_last>("zuv_last"),
                   field<&BkdsDiffRow::bkds_first>("bkds_first"),
                   field<&BkdsDiffRow::bkds_last>("bkds_last"),
                   field<&BkdsDiffRow::zuv_activity_count>("zuv_activity_count"),
                   field<&BkdsDiffRow::bkds_session_count>("bkds_session_count"),
                   field<&BkdsDiffRow::status>("status"))

QUOREL_WIRE_DEFINE(BkdsCompareReport, "BkdsCompareReport",
                   field<&BkdsCompareReport::rows>("rows"),
                   field<&BkdsCompareReport::checked_person_days>("checked_person_days"),
                   field<&BkdsCompareReport::problem_count>("problem_count"),
                   field<&BkdsCompareReport::range_start>("range_start"),
                   field<&BkdsCompareReport::range_end>("range_end"),
                   field<&BkdsCompareReport::generated_at>("generated_at"))

QUOREL_WIRE_DEFINE(ExportBody, "ExportBody", field<&ExportBody::report>("report"))
QUOREL_WIRE_DEFINE(ExportReportArgs, "ExportReportArgs", field<&ExportReportArgs::report>("report"),
                   field<&ExportReportArgs::dest_path>("dest_path"))

QUOREL_WIRE_DEFINE(BkdsIndividualRow, "BkdsIndividualRow",
                   field<&BkdsIndividualRow::uuid>("uuid"),
                   field<&BkdsIndividualRow::full_name_masked>("full_name_masked"),
                   field<&BkdsIndividualRow::identity_number_masked>("identity_number_masked"),
                   field<&BkdsIndividualRow::individual_type>("individual_type"),
                   field<&BkdsIndividualRow::in_zuv>("in_zuv"),
                   field<&BkdsIndividualRow::resolved>("resolved"))

QUOREL_WIRE_DEFINE(BkdsIndividualsReport, "BkdsIndividualsReport",
                   field<&BkdsIndividualsReport::rows>("rows"),
                   field<&BkdsIndividualsReport::total>("total"),
                   field<&BkdsIndividualsReport::missing_in_zuv>("missing_in_zuv"),
                   field<&BkdsIndividualsReport::resolved_count>("resolved_count"),
                   field<&BkdsIndividualsReport::range_start>("range_start"),
                   field<&BkdsIndividualsReport::range_end>("range_end"),
                   field<&BkdsIndividualsReport::generated_at>("generated_at"))

}  // namespace quorel::bkds
