#include "plan_check/records.hpp"

#include "wire/define.hpp"

namespace quorel::plan_check {

using wire::field;

QUOREL_WIRE_DEFINE(CheckSelection, "CheckSelection",
    field<&CheckSelection::source>("source", wire::kDefault),
    field<&CheckSelection::saat>("saat", wire::kDefault),
    field<&CheckSelection::completion>("completion", wire::kDefault),
    field<&CheckSelection::coverage>("coverage", wire::kDefault))

QUOREL_WIRE_DEFINE(CheckFailure, "CheckFailure",
    field<&CheckFailure::check>("check"),
    field<&CheckFailure::reason>("reason"),
    field<&CheckFailure::detail>("detail"))

QUOREL_WIRE_DEFINE(SaatCheckRow, "SaatCheckRow",
    field<&SaatCheckRow::id>("id"),
    field<&SaatCheckRow::tarih>("tarih"),
    field<&SaatCheckRow::slot>("slot"),
    field<&SaatCheckRow::ogrenci_ad>("ogrenci_ad"),
    field<&SaatCheckRow::personel_ad>("personel_ad"),
    field<&SaatCheckRow::current>("current"),
    field<&SaatCheckRow::proposed>("proposed"),
    field<&SaatCheckRow::low_confidence>("low_confidence"))

QUOREL_WIRE_DEFINE(SaatCheckDay, "SaatCheckDay",
    field<&SaatCheckDay::update>("update"),
    field<&SaatCheckDay::low_confidence>("low_confidence"),
    field<&SaatCheckDay::same>("same"),
    field<&SaatCheckDay::unmatched>("unmatched"),
    field<&SaatCheckDay::no_actual>("no_actual"),
    field<&SaatCheckDay::partial>("partial"),
    field<&SaatCheckDay::locked>("locked"),
    field<&SaatCheckDay::conflict>("conflict"),
    field<&SaatCheckDay::other>("other"),
    field<&SaatCheckDay::rows>("rows"),
    field<&SaatCheckDay::error>("error"))

QUOREL_WIRE_DEFINE(CompletionDay, "CompletionDay",
    field<&CompletionDay::checked>("checked"),
    field<&CompletionDay::pending>("pending"),
    field<&CompletionDay::provisional>("provisional"),
    field<&CompletionDay::camera_less>("camera_less"),
    field<&CompletionDay::exempt>("exempt"),
    field<&CompletionDay::rows>("rows"))

QUOREL_WIRE_DEFINE(CoverageRow, "CoverageRow",
    field<&CoverageRow::uuid>("uuid"),
    field<&CoverageRow::first_entry>("first_entry"),
    field<&CoverageRow::last_exit>("last_exit"),
    field<&CoverageRow::exit_read>("exit_read"),
    field<&CoverageRow::exempt_lessons>("exempt_lessons"))

QUOREL_WIRE_DEFINE(CoverageDay, "CoverageDay",
    field<&CoverageDay::present>("present"),
    field<&CoverageDay::rows>("rows"))

QUOREL_WIRE_DEFINE(SourceIssueRow, "SourceIssueRow",
    field<&SourceIssueRow::kind>("kind"),
    field<&SourceIssueRow::source_start>("source_start"),
    field<&SourceIssueRow::source_end>("source_end"),
    field<&SourceIssueRow::quorel_start>("quorel_start"),
    field<&SourceIssueRow::quorel_end>("quorel_end"),
    field<&SourceIssueRow::external_id>("external_id"),
    field<&SourceIssueRow::zuv_plan_id>("zuv_plan_id"),
    field<&SourceIssueRow::educator_uuid>("educator_uuid"),
    field<&SourceIssueRow::student_uuids>("student_uuids"),
    field<&SourceIssueRow::educator_name>("educator_name"),
    field<&SourceIssueRow::student_names>("student_names"),
    field<&SourceIssueRow::unresolved_people>("unresolved_people"))

QUOREL_WIRE_DEFINE(SourceCheckDay, "SourceCheckDay",
    field<&SourceCheckDay::source_lessons>("source_lessons"),
    field<&SourceCheckDay::quorel_plans>("quorel_plans"),
    field<&SourceCheckDay::matched>("matched"),
    field<&SourceCheckDay::rows>("rows"))

QUOREL_WIRE_DEFINE(UnresolvedPerson, "UnresolvedPerson",
    field<&UnresolvedPerson::kind>("kind"),
    field<&UnresolvedPerson::full_name>("full_name"))

QUOREL_WIRE_DEFINE(PlanCheckDay, "PlanCheckDay",
    field<&PlanCheckDay::date>("date"),
    field<&PlanCheckDay::future>("future"),
    field<&PlanCheckDay::source>("source"),
    field<&PlanCheckDay::saat>("saat"),
    field<&PlanCheckDay::completion>("completion"),
    field<&PlanCheckDay::coverage>("coverage"))

QUOREL_WIRE_DEFINE(PlanCheckSummary, "PlanCheckSummary",
    field<&PlanCheckSummary::days>("days"),
    field<&PlanCheckSummary::days_not_evaluated>("days_not_evaluated"),
    field<&PlanCheckSummary::source_lessons>("source_lessons"),
    field<&PlanCheckSummary::quorel_plans>("quorel_plans"),
    field<&PlanCheckSummary::matched>("matched"),
    field<&PlanCheckSummary::missing>("missing"),
    field<&PlanCheckSummary::moved>("moved"),
    field<&PlanCheckSummary::participants>("participants"),
    field<&PlanCheckSummary::orphan>("orphan"),
    field<&PlanCheckSummary::manual_only>("manual_only"),
    field<&PlanCheckSummary::unresolved>("unresolved"),
    field<&PlanCheckSummary::saat_update>("saat_update"),
    field<&PlanCheckSummary::saat_low_confidence>("saat_low_confidence"),
    field<&PlanCheckSummary::saat_unmatched>("saat_unmatched"),
    field<&PlanCheckSummary::saat_unwritten>("saat_unwritten"),
    field<&PlanCheckSummary::saat_day_errors>("saat_day_errors"),
    field<&PlanCheckSummary::completion_checked>("completion_checked"),
    field<&PlanCheckSummary::completion_pending>("completion_pending"),
    field<&PlanCheckSummary::completion_provisional>("completion_provisional"),
    field<&PlanCheckSummary::completion_camera_less>("completion_camera_less"),
    field<&PlanCheckSummary::no_activity>("no_activity"),
    field<&PlanCheckSummary::partial>("partial"),
    field<&PlanCheckSummary::uncovered_students>("uncovered_students"))

QUOREL_WIRE_DEFINE(PlanCheckReport, "PlanCheckReport",
    field<&PlanCheckReport::provider>("provider"),
    field<&PlanCheckReport::start>("start"),
    field<&PlanCheckReport::end>("end"),
    field<&PlanCheckReport::checks>("checks"),
    field<&PlanCheckReport::skipped>("skipped"),
    field<&PlanCheckReport::days>("days"),
    field<&PlanCheckReport::totals>("totals"),
    field<&PlanCheckReport::unmatched_people>("unmatched_people"),
    field<&PlanCheckReport::unreadable_source_rows>("unreadable_source_rows"),
    field<&PlanCheckReport::unreadable_source_examples>("unreadable_source_examples"))

nlohmann::json json_insert_run_id(nlohmann::json payload, const std::optional<std::string>& run_id) {
  if (run_id && payload.is_object()) payload["run_id"] = *run_id;
  return payload;
}

}  // namespace quorel::plan_check
