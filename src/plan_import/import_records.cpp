#include "plan_import/import_records.hpp"

#include "wire/define.hpp"

#include <nlohmann/json.hpp>

namespace quorel::plan_import {

using wire::field;

QUOREL_WIRE_DEFINE(ImportOrphanPlan, "ImportOrphanPlan", field<&ImportOrphanPlan::zuv_plan_id>("zuv_plan_id"),
                   field<&ImportOrphanPlan::external_id>("external_id"),
                   field<&ImportOrphanPlan::start_at>("start_at"), field<&ImportOrphanPlan::end_at>("end_at"),
                   field<&ImportOrphanPlan::educator_uuid>("educator_uuid"),
                   field<&ImportOrphanPlan::student_uuids>("student_uuids"))

QUOREL_WIRE_DEFINE(ImportOrphans, "ImportOrphans", field<&ImportOrphans::orphans>("orphans"),
                   field<&ImportOrphans::already_imported>("already_imported"))

QUOREL_WIRE_DEFINE(ImportDayResult, "ImportDayResult", field<&ImportDayResult::lessons>("lessons"),
                   field<&ImportDayResult::people>("people"), field<&ImportDayResult::orphans>("orphans"),
                   field<&ImportDayResult::already_imported>("already_imported"))

QUOREL_WIRE_DEFINE(BlockedPerson, "BlockedPerson", field<&BlockedPerson::kind>("kind"),
                   field<&BlockedPerson::full_name>("full_name"), field<&BlockedPerson::reason>("reason"),
                   field<&BlockedPerson::blocker_uuid>("blocker_uuid"))

QUOREL_WIRE_DEFINE(ImportApplySummary, "ImportApplySummary", field<&ImportApplySummary::days>("days"),
                   field<&ImportApplySummary::applied>("applied"), field<&ImportApplySummary::updated>("updated"),
                   field<&ImportApplySummary::unchanged>("unchanged"),
                   field<&ImportApplySummary::skipped_unmatched>("skipped_unmatched"),
                   field<&ImportApplySummary::skipped_time_changed>("skipped_time_changed"),
                   field<&ImportApplySummary::conflict_skipped>("conflict_skipped"),
                   field<&ImportApplySummary::local_persons_created>("local_persons_created"),
                   field<&ImportApplySummary::local_persons_linked>("local_persons_linked"),
                   field<&ImportApplySummary::local_person_failed>("local_person_failed"),
                   field<&ImportApplySummary::blocked_people>("blocked_people"),
                   field<&ImportApplySummary::failed>("failed"))

nlohmann::json import_apply_summary_value(const ImportApplySummary& s) {
  // nlohmann::json objects keep their keys in std::map order, which is byte order.
  nlohmann::json blocked = nlohmann::json::array();
  for (const auto& b : s.blocked_people) {
    blocked.push_back({{"kind", b.kind},
                       {"full_name", b.full_name},
                       {"reason", b.reason},
                       {"blocker_uuid", b.blocker_uuid ? nlohmann::json(*b.blocker_uuid) : nlohmann::json(nullptr)}});
  }
  return nlohmann::json{{"days", s.days},
                        {"applied", s.applied},
                        {"updated", s.updated},
                        {"unchanged", s.unchanged},
                        {"skipped_unmatched", s.skipped_unmatched},
                        {"skipped_time_changed", s.skipped_time_changed},
                        {"conflict_skipped", s.conflict_skipped},
                        {"local_persons_created", s.local_persons_created},
                        {"local_persons_linked", s.local_persons_linked},
                        {"local_person_failed", s.local_person_failed},
                        {"blocked_people", std::move(blocked)},
                        {"failed", s.failed}};
}

}  // namespace quorel::plan_import
