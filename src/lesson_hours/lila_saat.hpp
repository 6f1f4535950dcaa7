// Lesson hours in Lila (both server generations, through the Lila client): the day's records
// paired with the local plans, and the hooks of the row-by-row apply.
#pragma once

#include "lesson_hours/local_day.hpp"
#include "libs/lila/client.hpp"
#include "plan_import/credentials.hpp"

namespace quorel::lesson_hours {

SaatStudentMap resolve_lila_saat_people(std::span<const lila::LilaSaatEntry> records, const SaatLocalDay& local);
// "same" when the actual start has the hour and minute of the planned or of the current start.
std::vector<SaatPreviewRow> classify_lila_saat_records(std::span<const lila::LilaSaatEntry> records,
                                                       const SaatStudentMap& people, const SaatPlanIndex& plans);
std::vector<SaatSlotClaim> collect_lila_saat_claims(std::span<const lila::LilaSaatEntry> records,
                                                    std::span<const SaatPreviewRow> rows);
std::vector<SaatPreviewRow> build_lila_saat_rows(std::span<const lila::LilaSaatEntry> records,
                                                 const SaatStudentMap& people, std::span<const SaatPlanItem> plans);

runtime::awaitable<std::expected<std::vector<SaatPreviewRow>, std::string>> lila_saat_preview_day(
    std::shared_ptr<db::Pool> pool, plan_import::ProviderCredentials login, std::chrono::year_month_day date);

// One client for the whole call: the day before, the writes (save_saat with a record rebuilt from
// the row), the day after.
runtime::awaitable<std::expected<std::vector<SaatApplyResult>, std::string>> lila_saat_apply_day(
    plan_import::ProviderCredentials login, std::vector<ApplyItemView> items);

}  // namespace quorel::lesson_hours
