// The merge area's records as the user interfaces receive them.
#pragma once

#include "merge/choices.hpp"
#include "people/records.hpp"
#include "util/calendar.hpp"
#include "wire/record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorel::merge {

struct MergePerson;

enum class MergeCandidateStatus { pending, dismissed, merged, stale };
QUOREL_WIRE_ENUM(MergeCandidateStatus, "pending", "dismissed", "merged", "stale")

// A person as the merge screens show it; identity numbers and planning settings stay out.
struct MergePersonView {
  std::string uuid;
  std::string source;
  std::optional<std::int32_t> individual_type;
  std::string display_name;
  std::optional<util::UtcStamp> deleted_at;
  std::optional<std::string> merged_into_uuid;
  bool operator==(const MergePersonView&) const = default;
};
QUOREL_WIRE_RECORD(MergePersonView);

// The display name is the first of the clear name, the masked override and full_name that is
// not blank, trimmed; else the first eight characters of the uuid.
MergePersonView merge_candidate_person_view(const MergePerson& person);

struct MergeCandidate {
  MergePersonView person_a;
  MergePersonView person_b;
  std::string evidence;
  std::string evidence_fingerprint;
  MergeCandidateStatus status = MergeCandidateStatus::pending;
  util::UtcStamp detected_at;
  std::optional<util::UtcStamp> decided_at;  // the database's datetime('now') as stored
  bool merge_allowed = false;
  bool operator==(const MergeCandidate&) const = default;
};
QUOREL_WIRE_RECORD(MergeCandidate);

// What a merge of the source into the target would move and keep, read without writing.
struct MergePreview {
  MergePersonView source;
  MergePersonView target;
  std::optional<std::string> evidence;  // the stored kind's text
  std::optional<std::string> evidence_fingerprint;
  MergeReferenceCounts references;
  std::vector<MergePlanConflict> plan_conflicts;
  MergeChoices source_choices;
  MergeChoices target_choices;
  MergeChoices recommended_choices;
  bool target_locked = false;
  std::string merge_revision;
  bool operator==(const MergePreview&) const = default;
};
QUOREL_WIRE_RECORD(MergePreview);

// The outcome of a merge, or of a repeated request for one already made.
struct MergeResult {
  std::string source_uuid;
  std::string target_uuid;
  bool already_merged = false;
  MergeReferenceCounts references;
  std::vector<std::string> affected_dates;  // "%Y-%m-%d"
  std::vector<std::int64_t> affected_screen_ids;
  std::uint64_t pending_merge_count = 0;
  bool operator==(const MergeResult&) const = default;
};
QUOREL_WIRE_RECORD(MergeResult);

// The history's record of a merge's choices: which values were chosen, never the values.
// Stored as compact JSON with its keys in byte order (the order below).
struct MergeHistoryChoices {
  std::vector<std::string> affected_dates;
  std::vector<std::int64_t> affected_screen_ids;
  bool final_deleted = false;
  bool has_phone = false;
  bool has_plain_identity = false;
  bool has_plain_name = false;
  bool show_in_planning = true;
  bool sort_order_present = false;
  std::int32_t visible_weekdays = 127;
  bool operator==(const MergeHistoryChoices&) const = default;
};
QUOREL_WIRE_RECORD(MergeHistoryChoices);

// ---- request bodies ---------------------------------------------------------------------------

struct PreviewPersonMergeBody {
  std::string source_uuid;
  std::string target_uuid;
};
QUOREL_WIRE_RECORD(PreviewPersonMergeBody);

// The fingerprint is required here, unlike in MergePeopleInput.
struct DismissMergeCandidateBody {
  std::string person_a_uuid;
  std::string person_b_uuid;
  std::string evidence_fingerprint;
};
QUOREL_WIRE_RECORD(DismissMergeCandidateBody);

// A missing fingerprint or revision is read; the merge then answers merge_candidate_stale.
struct MergePeopleInput {
  std::string source_uuid;
  std::string target_uuid;
  std::optional<std::string> evidence_fingerprint;
  std::optional<std::string> merge_revision;
  MergeChoices choices;
};
QUOREL_WIRE_RECORD(MergePeopleInput);

struct MergePeopleBody {
  MergePeopleInput input;
};
QUOREL_WIRE_RECORD(MergePeopleBody);

struct PrepareLocalPersonMergeBody {
  people::UpdateLocalPersonInput input;
  std::string target_uuid;
};
QUOREL_WIRE_RECORD(PrepareLocalPersonMergeBody);

}  // namespace quorel::merge
