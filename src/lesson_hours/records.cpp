#include "lesson_hours/records.hpp"

#include "wire/define.hpp"
#include "wire/json.hpp"

namespace quorel::lesson_hours {

QUOREL_WIRE_DEFINE(SaatPreviewRow, "SaatPreviewRow",
    wire::field<&SaatPreviewRow::id>("id"),
    wire::field<&SaatPreviewRow::save_ref>("save_ref"),
    wire::field<&SaatPreviewRow::tarih>("tarih"),
    wire::field<&SaatPreviewRow::slot>("slot"),
    wire::field<&SaatPreviewRow::ogrenci_ad>("ogrenci_ad"),
    wire::field<&SaatPreviewRow::personel_ad>("personel_ad"),
    wire::field<&SaatPreviewRow::current>("current"),
    wire::field<&SaatPreviewRow::proposed>("proposed"),
    wire::field<&SaatPreviewRow::action>("action"),
    wire::field<&SaatPreviewRow::low_confidence>("low_confidence"))

QUOREL_WIRE_DEFINE(ApplyItemView, "ApplyItemView",
    wire::field<&ApplyItemView::id>("id"),
    wire::field<&ApplyItemView::save_ref>("save_ref"),
    wire::field<&ApplyItemView::tarih>("tarih"),
    wire::field<&ApplyItemView::proposed>("proposed"))

// Named as the day routes' body it was: a body that is no record is refused in the same words.
QUOREL_WIRE_DEFINE(SaatPreviewBody, "DateBody", wire::field<&SaatPreviewBody::date>("date"))

QUOREL_WIRE_DEFINE(SaatApplyBody, "ApplyBody", wire::field<&SaatApplyBody::items>("items"))

QUOREL_WIRE_DEFINE(SaatApplyResult, "SaatApplyResult",
    wire::field<&SaatApplyResult::id>("id"),
    wire::field<&SaatApplyResult::ok>("ok"),
    wire::field<&SaatApplyResult::message>("message"))

QUOREL_WIRE_DEFINE(SaatApplySummary, "SaatApplySummary",
    wire::field<&SaatApplySummary::days>("days"),
    wire::field<&SaatApplySummary::proposed>("proposed"),
    wire::field<&SaatApplySummary::applied>("applied"),
    wire::field<&SaatApplySummary::failed>("failed"),
    wire::field<&SaatApplySummary::skipped_low_confidence>("skipped_low_confidence"),
    wire::field<&SaatApplySummary::skipped_other>("skipped_other"),
    wire::field<&SaatApplySummary::skipped_not_confirmed>("skipped_not_confirmed"),
    wire::field<&SaatApplySummary::day_errors>("day_errors"))

std::string write_saat_summary_value(const SaatApplySummary& summary) { return wire::write_sorted(summary); }

}  // namespace quorel::lesson_hours
