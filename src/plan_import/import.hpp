// Plan import: a provider's lessons of a range or a day with their people resolved, the day's
// pairing with the local plans (and the links it keeps current), and the application of one
// lesson as a local plan.
#pragma once

#include "config/keys.hpp"
#include "db/queries/links.hpp"
#include "plan_import/error.hpp"
#include "plan_import/import_records.hpp"
#include "plan_import/lesson.hpp"
#include "plan_import/providers.hpp"
#include "plans/pairing.hpp"
#include "plans/records.hpp"
#include "runtime/condition.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::db {
class Pool;
}

namespace quorel::plan_import {

// The provider's lessons of [start, end] with every person resolved; the provider name is judged
// byte for byte before any I/O ("unknown_provider").
runtime::awaitable<std::expected<ImportFetchResult, PlanImportError>> fetch_provider_range(
    std::string provider, std::shared_ptr<db::Pool> pool, config::Key32 master_key, ProviderAccess access, Date start,
    Date end);

// A lesson as the day pairing sees it: its times at +03:00 and, when everyone in it has a local
// person, its participants.
using ImportDayItem = plans::PairingLesson;
std::vector<ImportDayItem> map_provider_lessons_for_import(std::span<const ImportLesson> lessons,
                                                           std::span<const ImportPerson> people);

// The day's plans as the pairing reads them (a plan without educator has an empty one).
std::vector<plans::LinkedPlanRow> pairing_rows(std::vector<db::LinkedPlanRow> rows);

// The day's lessons, people, orphans and paired lesson ids; the links of the pairs are written
// (the first failed write ends it, earlier ones stay).
runtime::awaitable<std::expected<ImportDayResult, PlanImportError>> fetch_provider_day(
    std::string provider, std::shared_ptr<db::Pool> pool, config::Key32 master_key, ProviderAccess access, Date day);

// The students' common default lesson kind among the active kinds; none for no students, no
// default or defaults that differ. A failed read is logged and answers "internal_error". Blocks.
std::expected<std::optional<std::int64_t>, std::string> default_lesson_kind_for_students(
    db::Pool& pool, std::span<const std::string> student_uuids);

// The times as given: compared with the stored link and plan as texts, judged by the plan service
// when a plan is written.
struct ImportApplyRequest {
  std::string provider;
  std::string external_plan_id;
  util::GivenInstant start_at;
  util::GivenInstant end_at;
  std::string educator_zuv_uuid;
  std::vector<std::string> student_zuv_uuids;
  bool dedup = false;
  bool force_update = false;
  std::optional<std::int64_t> lesson_kind_id;
};

struct AppliedImport {
  plans::ImportPlanResult result;
  // A forced update: the plan's start before it, so its old day can be recomputed too.
  std::optional<std::string> previous_start;
};

// One lesson as a local plan: forced update of the linked plan, the dedup comparison with it, or
// the day path (an overlapping plan of the same participants is linked, else a plan is created).
// Plans are written only through the manual-plan services. A link write that fails after the plan
// committed is logged and the answer stays "applied". Every failure is internal. Blocks.
std::expected<AppliedImport, PlanImportError> apply_imported_plan(db::Pool& pool, const ImportApplyRequest& request);

bool is_applied(const plans::ImportPlanResult& result);

// What follows an applied lesson, the same on the desktop and the web: the plan times whose days go
// back on the compute queue (its start, and a forced update's previous start on another day) and
// the details of its "plan.import" audit record. Nothing for a lesson that was not applied.
struct AppliedFollowUp {
  std::vector<std::string> queued_starts;
  nlohmann::json audit;
};
std::optional<AppliedFollowUp> applied_follow_up(const AppliedImport& applied, const ImportApplyRequest& request);

// An apply as both surfaces run it: the body's lesson applied, and what follows it when it was.
// Each side queues the days, writes the audit record as its user and tells its screens.
struct AppliedPlan {
  plans::ImportPlanResult result;
  std::optional<AppliedFollowUp> follow_up;
};
struct ApplyPlanBody;
std::expected<AppliedPlan, PlanImportError> apply_plan(db::Pool& pool, const ApplyPlanBody& body);
std::string_view import_plan_status(const plans::ImportPlanResult& result);

}  // namespace quorel::plan_import
