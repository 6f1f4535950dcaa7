// The answers of a day fetch and the summary of a bulk application of provider lessons.
#pragma once

#include "plan_import/lesson.hpp"
#include "util/calendar.hpp"
#include "wire/record.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorel::plan_import {

// A local plan of the day linked to a lesson of this provider that paired with no fetched lesson.
struct ImportOrphanPlan {
  std::int64_t zuv_plan_id = 0;
  std::string external_id;
  util::StoredInstant start_at;
  util::StoredInstant end_at;
  std::string educator_uuid;
  std::vector<std::string> student_uuids;
  bool operator==(const ImportOrphanPlan&) const = default;
};
QUOREL_WIRE_RECORD(ImportOrphanPlan);

struct ImportOrphans {
  std::vector<ImportOrphanPlan> orphans;
  std::vector<std::string> already_imported;
  bool operator==(const ImportOrphans&) const = default;
};
QUOREL_WIRE_RECORD(ImportOrphans);

// The day answer: the fetch's lessons and people, then the day's orphans and paired lesson ids.
struct ImportDayResult {
  std::vector<ImportLesson> lessons;
  std::vector<ImportPerson> people;
  std::vector<ImportOrphanPlan> orphans;
  std::vector<std::string> already_imported;
  bool operator==(const ImportDayResult&) const = default;
};
QUOREL_WIRE_RECORD(ImportDayResult);

// A provider person for whom no local person could be opened because of its identity number.
struct BlockedPerson {
  std::string kind;
  std::string full_name;
  std::string reason;  // "identity_restorable" or "identity_blocked"
  std::optional<std::string> blocker_uuid;
  bool operator==(const BlockedPerson&) const = default;
};
QUOREL_WIRE_RECORD(BlockedPerson);

struct ImportApplySummary {
  std::uint32_t days = 0;
  std::uint32_t applied = 0;
  std::uint32_t updated = 0;
  std::uint32_t unchanged = 0;
  std::uint32_t skipped_unmatched = 0;
  std::uint32_t skipped_time_changed = 0;
  std::uint32_t conflict_skipped = 0;
  std::uint32_t local_persons_created = 0;
  std::uint32_t local_persons_linked = 0;
  std::uint32_t local_person_failed = 0;
  std::vector<BlockedPerson> blocked_people;
  std::uint32_t failed = 0;
  bool operator==(const ImportApplySummary&) const = default;
};
QUOREL_WIRE_RECORD(ImportApplySummary);

// The value form stored and sent inside other records: every object's keys in byte order.
nlohmann::json import_apply_summary_value(const ImportApplySummary& summary);

}  // namespace quorel::plan_import
