// Plan drafts: one plan of a day as the day views show it, built from the plan row (with the
// engine's results laid over it where the day was recomputed) and the presence of its people.
#pragma once

#include "attendance/engine.hpp"
#include "attendance/records.hpp"

#include <optional>
#include <span>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace quorel::attendance {

using PlanDraft = PlanActualsRow;
using DraftParticipant = DayBoundsRow;

// Copies each result into the plans whose id is in compute_ids (the first result of that id);
// the other plans keep their stored values, and actual_computed_at is never touched.
void apply_computed_actuals(std::vector<db::DayPlan>& plans, std::span<const ComputedActual> results,
                            const std::unordered_set<std::int64_t>& compute_ids);

// The draft of one plan, or nothing when its start_at is not RFC 3339.
std::optional<PlanDraft> build_plan_draft(const db::DayPlan& plan, const PresenceMap& first_entry,
                                          const PresenceMap& last_exit, bool past_day);
// The same for the plan at `index` of the plans `day` was numbered from.
std::optional<PlanDraft> build_plan_draft(const db::DayPlan& plan, const NumberedDay& day, std::size_t index,
                                          const NumberedPresence& presence, bool past_day);
// The same made at the end of `out`, moving into it the plan's texts it carries as they are
// (stored times, names, services, notes, the lesson kind): for a caller done with the plan. Its
// id, start_at, expected_start_at and shift columns stay, as find_shift_cause needs them.
// Nothing is added when the plan's start is not RFC 3339; answers whether a draft was.
bool append_plan_draft(std::vector<PlanDraft>& out, db::DayPlan& plan, const NumberedDay& day, std::size_t index,
                       const NumberedPresence& presence, bool past_day);

// Who moved the plan, when the mover is one of the draft's participants and the holding lesson
// (if any is named) is one of the day's plans.
std::optional<ShiftReason> find_shift_cause(const db::DayPlan& plan, const PlanDraft& draft,
                                            std::span<const db::DayPlan> plans);

// Both texts RFC 3339 with the same hour and minute, each read in its own offset.
bool same_hour_minute(std::string_view a, std::string_view b);

// The lesson kind as the rows carry it.
LessonKindRef lesson_kind_ref(const db::LessonKindRef& kind);

}  // namespace quorel::attendance
