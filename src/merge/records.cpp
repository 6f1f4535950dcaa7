#include "merge/records.hpp"

#include "merge/evidence.hpp"
#include "util/utf8.hpp"
#include "wire/define.hpp"

namespace quorel::merge {

using wire::field;

QUOREL_WIRE_DEFINE(MergePersonView, "MergePersonView",
    field<&MergePersonView::uuid>("uuid"),
    field<&MergePersonView::source>("source"),
    field<&MergePersonView::individual_type>("individual_type"),
    field<&MergePersonView::display_name>("display_name"),
    field<&MergePersonView::deleted_at>("deleted_at"),
    field<&MergePersonView::merged_into_uuid>("merged_into_uuid"))

QUOREL_WIRE_DEFINE(MergeCandidate, "MergeCandidate",
    field<&MergeCandidate::person_a>("person_a"),
    field<&MergeCandidate::person_b>("person_b"),
    field<&MergeCandidate::evidence>("evidence"),
    field<&MergeCandidate::evidence_fingerprint>("evidence_fingerprint"),
    field<&MergeCandidate::status>("status"),
    field<&MergeCandidate::detected_at>("detected_at"),
    field<&MergeCandidate::decided_at>("decided_at"),
    field<&MergeCandidate::merge_allowed>("merge_allowed"))

QUOREL_WIRE_DEFINE(MergePreview, "MergePreview",
    field<&MergePreview::source>("source"),
    field<&MergePreview::target>("target"),
    field<&MergePreview::evidence>("evidence"),
    field<&MergePreview::evidence_fingerprint>("evidence_fingerprint"),
    field<&MergePreview::references>("references"),
    field<&MergePreview::plan_conflicts>("plan_conflicts"),
    field<&MergePreview::source_choices>("source_choices"),
    field<&MergePreview::target_choices>("target_choices"),
    field<&MergePreview::recommended_choices>("recommended_choices"),
    field<&MergePreview::target_locked>("target_locked"),
    field<&MergePreview::merge_revision>("merge_revision"))

QUOREL_WIRE_DEFINE(MergeResult, "MergeResult",
    field<&MergeResult::source_uuid>("source_uuid"),
    field<&MergeResult::target_uuid>("target_uuid"),
    field<&MergeResult::already_merged>("already_merged"),
    field<&MergeResult::references>("references"),
    field<&MergeResult::affected_dates>("affected_dates"),
    field<&MergeResult::affected_screen_ids>("affected_screen_ids"),
    field<&MergeResult::pending_merge_count>("pending_merge_count"))

QUOREL_WIRE_DEFINE(MergeHistoryChoices, "MergeHistoryChoices",
    field<&MergeHistoryChoices::affected_dates>("affected_dates"),
    field<&MergeHistoryChoices::affected_screen_ids>("affected_screen_ids"),
    field<&MergeHistoryChoices::final_deleted>("final_deleted"),
    field<&MergeHistoryChoices::has_phone>("has_phone"),
    field<&MergeHistoryChoices::has_plain_identity>("has_plain_identity"),
    field<&MergeHistoryChoices::has_plain_name>("has_plain_name"),
    field<&MergeHistoryChoices::show_in_planning>("show_in_planning"),
    field<&MergeHistoryChoices::sort_order_present>("sort_order_present"),
    field<&MergeHistoryChoices::visible_weekdays>("visible_weekdays"))

QUOREL_WIRE_DEFINE(PreviewPersonMergeBody, "PreviewPersonMergeBody",
    field<&PreviewPersonMergeBody::source_uuid>("source_uuid"),
    field<&PreviewPersonMergeBody::target_uuid>("target_uuid"))

QUOREL_WIRE_DEFINE(DismissMergeCandidateBody, "DismissMergeCandidateBody",
    field<&DismissMergeCandidateBody::person_a_uuid>("person_a_uuid"),
    field<&DismissMergeCandidateBody::person_b_uuid>("person_b_uuid"),
    field<&DismissMergeCandidateBody::evidence_fingerprint>("evidence_fingerprint"))

QUOREL_WIRE_DEFINE(MergePeopleInput, "MergePeopleInput",
    field<&MergePeopleInput::source_uuid>("source_uuid"),
    field<&MergePeopleInput::target_uuid>("target_uuid"),
    field<&MergePeopleInput::evidence_fingerprint>("evidence_fingerprint"),
    field<&MergePeopleInput::merge_revision>("merge_revision"),
    field<&MergePeopleInput::choices>("choices"))

QUOREL_WIRE_DEFINE(MergePeopleBody, "MergePeopleBody",
    field<&MergePeopleBody::input>("input"))

QUOREL_WIRE_DEFINE(PrepareLocalPersonMergeBody, "PrepareLocalPersonMergeBody",
    field<&PrepareLocalPersonMergeBody::input>("input"),
    field<&PrepareLocalPersonMergeBody::target_uuid>("target_uuid"))

MergePersonView merge_candidate_person_view(const MergePerson& person) {
  MergePersonView view;
  view.uuid = person.uuid;
  view.source = person.source;
  view.individual_type = person.individual_type;
  view.deleted_at = person.deleted_at;
  view.merged_into_uuid = person.merged_into_uuid;
  for (const auto* text : {person.full_name_plain ? &*person.full_name_plain : nullptr,
                           person.full_name_masked_override ? &*person.full_name_masked_override : nullptr,
                           &person.full_name}) {
    if (!text) continue;
    auto t = util::trim_white_space(*text);
    if (!t.empty()) {
      view.display_name = std::string(t);
      return view;
    }
  }
  // Eight characters, not bytes: a uuid is ASCII in practice, but a stored one need not be.
  std::size_t i = 0;
  for (int k = 0; k < 8 && i < person.uuid.size(); ++k) (void)util::decode_utf8(person.uuid, i);
  view.display_name = person.uuid.substr(0, i);
  return view;
}

}  // namespace quorel::merge
