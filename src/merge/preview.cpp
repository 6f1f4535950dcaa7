#include "merge/preview.hpp"

#include "merge/lookups.hpp"
#include "merge/references.hpp"

namespace quorel::merge {

db::Result<MergePreview> preview_person_merge_counts(db::Pool& pool, const std::string& source_uuid,
                                                     const std::string& target_uuid) {
  // One connection for the reads, no transaction: a preview is a snapshot only as far as the
  // revision says, and the merge checks that revision again under its write lock.
  auto conn = pool.acquire();
  if (!conn) return std::unexpected(conn.error());
  db::Connection& c = **conn;

  auto source = load_merge_person_row(c, source_uuid);
  if (!source) return std::unexpected(source.error());
  if (!*source) return std::unexpected(std::string("person_not_found"));
  auto target = load_merge_person_row(c, target_uuid);
  if (!target) return std::unexpected(target.error());
  if (!*target) return std::unexpected(std::string("person_not_found"));

  auto locked = check_merge_direction(**source, **target);
  if (!locked) return std::unexpected(locked.error());

  auto candidate = require_pending_candidate(c, source_uuid, target_uuid);
  if (!candidate) return std::unexpected(candidate.error());
  auto& [evidence, fingerprint] = *candidate;

  auto source_slots = load_person_plan_slots(c, source_uuid);
  if (!source_slots) return std::unexpected(source_slots.error());
  auto target_slots = load_person_plan_slots(c, target_uuid);
  if (!target_slots) return std::unexpected(target_slots.error());

  auto source_phone = load_contact_phone(c, source_uuid);
  if (!source_phone) return std::unexpected(source_phone.error());
  auto target_phone = load_contact_phone(c, target_uuid);
  if (!target_phone) return std::unexpected(target_phone.error());

  auto references = count_merge_references(c, source_uuid);
  if (!references) return std::unexpected(references.error());

  MergePreview preview;
  preview.source = merge_candidate_person_view(**source);
  preview.target = merge_candidate_person_view(**target);
  preview.evidence = std::string(merge_evidence_text(evidence));
  preview.evidence_fingerprint = fingerprint;
  preview.references = *references;
  preview.plan_conflicts = find_merge_plan_conflicts(*source_slots, *target_slots);
  preview.source_choices = merge_person_choices(**source, *source_phone);
  preview.target_choices = merge_person_choices(**target, *target_phone);
  preview.recommended_choices = recommend_merge_choices(**source, **target, *source_phone, *target_phone);
  preview.target_locked = *locked;
  preview.merge_revision =
      compute_merge_revision(**source, **target, fingerprint, preview.source_choices, preview.target_choices,
                             preview.references, *source_slots, *target_slots);
  return preview;
}

}  // namespace quorel::merge
