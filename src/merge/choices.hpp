// What a merge would keep and move: the per-field choices of a merged person, the plan clashes
// of the two people, the direction a pair may merge in, the strong match the automatic merge
// acts on, and the revision that pins a whole preview. Pure functions.
#pragma once

#include "merge/evidence.hpp"
#include "util/calendar.hpp"
#include "wire/record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorel::merge {

// The values a merged person ends with.
struct MergeChoices {
  std::optional<std::string> full_name_plain;
  std::optional<std::string> identity_number_plain;
  std::optional<std::string> phone;
  bool show_in_planning = true;
  std::int32_t visible_weekdays = 127;
  std::optional<std::int64_t> sort_order;
  bool final_deleted = false;
  bool operator==(const MergeChoices&) const = default;
};
QUOREL_WIRE_RECORD(MergeChoices);

// One plan a person takes part in, with its stored time texts.
struct MergePlanSlot {
  std::int64_t id = 0;
  util::InstantText start_at;
  util::InstantText end_at;
  bool operator==(const MergePlanSlot&) const = default;
};

struct MergePlanConflict {
  std::int64_t source_plan_id = 0;
  std::int64_t target_plan_id = 0;
  util::InstantText source_start_at;
  util::InstantText source_end_at;
  util::InstantText target_start_at;
  util::InstantText target_end_at;
  bool operator==(const MergePlanConflict&) const = default;
};
QUOREL_WIRE_RECORD(MergePlanConflict);

struct MergeReferenceCounts {
  std::int64_t activities = 0;
  std::int64_t educator_plans = 0;
  std::int64_t shifted_plans = 0;
  std::int64_t student_plans = 0;
  std::int64_t scoped_users = 0;
  std::int64_t external_person_links = 0;
  std::int64_t contacts = 0;
  std::int64_t educator_screens = 0;
  std::int64_t aliases = 0;
  bool operator==(const MergeReferenceCounts&) const = default;
};
QUOREL_WIRE_RECORD(MergeReferenceCounts);

// The person's own values (texts as stored), the phone as given.
MergeChoices merge_person_choices(const MergePerson& person, const std::optional<std::string>& phone);
// The target's values where it has them, else the source's.
MergeChoices recommend_merge_choices(const MergePerson& source, const MergePerson& target,
                                     const std::optional<std::string>& source_phone,
                                     const std::optional<std::string>& target_phone);
// Every (source, target) pair of different plans whose times overlap; touching ends do not.
std::vector<MergePlanConflict> find_merge_plan_conflicts(const std::vector<MergePlanSlot>& source,
                                                         const std::vector<MergePlanSlot>& target);

// Whether the target is locked (a Zuv person), or the code that forbids the direction.
std::expected<bool, std::string> check_merge_direction(const MergePerson& source, const MergePerson& target);
// (local uuid, Zuv uuid) when the pair surely is one person and neither is deleted.
std::optional<std::pair<std::string, std::string>> auto_merge_strong_match(const MergePerson& a, const MergePerson& b);

// SHA-256 of the compact JSON of everything a preview showed, keys sorted at every depth.
std::string compute_merge_revision(const MergePerson& source, const MergePerson& target,
                                   std::string_view evidence_fingerprint, const MergeChoices& source_choices,
                                   const MergeChoices& target_choices, const MergeReferenceCounts& references,
                                   const std::vector<MergePlanSlot>& source_plans,
                                   const std::vector<MergePlanSlot>& target_plans);

}  // namespace quorel::merge
