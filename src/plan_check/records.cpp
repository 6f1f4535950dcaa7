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

}  // namespace quorel::plan_check
