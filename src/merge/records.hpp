// The merge area's records as the user interfaces receive them.
#pragma once

#include "merge/choices.hpp"
#include "people/records.hpp"
#include "wire/record.hpp"

#include <cstdint>
#include <optional>
#include <string>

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
  std::optional<std::string> deleted_at;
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
  std::string detected_at;
  std::optional<std::string> decided_at;
  bool merge_allowed = false;
  bool operator==(const MergeCandidate&) const = default;
};
QUOREL_WIRE_RECORD(MergeCandidate);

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
