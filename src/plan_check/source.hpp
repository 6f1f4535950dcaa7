// The source check of one day: the provider's lessons of the day against the local plans, each
// disagreement one row. Pure: it reads and writes nothing and cannot fail.
#pragma once

#include "db/queries/links.hpp"
#include "plan_check/records.hpp"
#include "plan_import/lesson.hpp"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::plan_check {

// The hours and minutes of a stored time text (its bytes 11 to 15); a text too short to hold
// them, or cut there inside a character, is kept whole.
std::string source_clock_text(std::string_view stored);

// The name a provider person is shown by: its full name, or its id when that name is blank.
std::string source_display_name(std::string_view full_name, std::string_view external_id);

// The row of a local plan the day's pairing left alone: "orphan" for a plan linked to a lesson id
// no unpaired lesson of the day carries, "manual_only" for a plan without a link.
SourceIssueRow local_plan_issue_row(SourceIssueKind kind, const db::LinkedPlanRow& plan);

// `plans` are the day's local plans in start order, `lessons` the provider's lessons of that
// date, `people` every provider person of the fetch. A participant is looked up in the first
// entry of `people` with its key only. Rows are sorted by their time text (the provider start,
// else the local start), then by kind, the order of creation kept among equals.
SourceCheckDay check_source_day(std::vector<db::LinkedPlanRow> plans, std::span<const plan_import::ImportLesson> lessons,
                                std::span<const plan_import::ImportPerson> people);

}  // namespace quorel::plan_check
