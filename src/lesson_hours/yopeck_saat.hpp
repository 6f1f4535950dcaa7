// Lesson hours in Yo-Peck's timetable: one row per date, lesson hour, educator and student; the
// preview pairs each row with its student's local plan, the apply writes UyBassaat/UyBitsaat.
#pragma once

#include "lesson_hours/local_day.hpp"
#include "libs/yopeck/yopeck.hpp"
#include "plan_import/credentials.hpp"

namespace quorel::lesson_hours {

// "-" and the digits for a negative number.
std::string yopeck_number_text(std::int32_t n);

// Each record's first student (by its number) resolved once; unresolved students are absent.
SaatStudentMap resolve_yopeck_students(std::span<const yopeck::YopeckSaatRecord> records, const SaatLocalDay& local);

// One row per record, conflicts not yet marked; "locked" only comes from here.
std::vector<SaatPreviewRow> classify_saat_rows(std::span<const yopeck::YopeckSaatRecord> records,
                                               const SaatStudentMap& students, const SaatPlanIndex& plans);

// The claims of the rows and which claim each row holds. The rows of one lesson (date, lesson
// hour, educator) that claim the same start share one claim: a group lesson is one slot.
struct YopeckSlotClaims {
  std::vector<SaatSlotClaim> claims;
  std::vector<std::size_t> claim_of_row;
};
YopeckSlotClaims collect_yopeck_slot_claims(std::span<const yopeck::YopeckSaatRecord> records,
                                            std::span<const SaatPreviewRow> rows);

std::vector<SaatPreviewRow> build_yopeck_saat_rows(std::span<const yopeck::YopeckSaatRecord> records,
                                                   const SaatStudentMap& students,
                                                   std::span<const SaatPlanItem> plans);

runtime::awaitable<std::expected<std::vector<SaatPreviewRow>, std::string>> preview_yopeck_saat_day(
    std::shared_ptr<db::Pool> pool, plan_import::ProviderCredentials login, std::chrono::year_month_day date);

runtime::awaitable<std::expected<std::vector<SaatApplyResult>, std::string>> apply_yopeck_saat_items(
    plan_import::ProviderCredentials login, std::vector<ApplyItemView> items);

}  // namespace quorel::lesson_hours
