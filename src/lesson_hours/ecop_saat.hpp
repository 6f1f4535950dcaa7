// Lesson hours in eÇop: one row per lesson (its students share one start). Read over MySQL or
// through WEÇOS; the local half is shared by both routes; the MySQL write sets dnm_trp.Saat.
#pragma once

#include "config/keys.hpp"
#include "lesson_hours/local_day.hpp"
#include "lesson_hours/row_apply.hpp"
#include "libs/ecop/ecop.hpp"
#include "plan_import/credentials.hpp"

namespace quorel::lesson_hours {

// The student key of the lesson-hour rows: the id, else the folded name, U+0001 and the
// identity number's digits.
std::string ecop_saat_student_key(const ecop::EcopPerson& student);
// The key plan import links an eÇop student under: the id, else the identity number, else the
// name upper-cased with single blanks.
std::string ecop_saat_external_id(const ecop::EcopPerson& student);

SaatStudentMap index_ecop_saat_records(std::span<const ecop::EcopSaatRecord> records, const SaatLocalDay& local);
std::vector<SaatPreviewRow> classify_ecop_saat_rows(std::span<const ecop::EcopSaatRecord> records,
                                                    const SaatStudentMap& students, const SaatPlanIndex& plans);
std::vector<SaatSlotClaim> collect_ecop_slot_claims(std::span<const ecop::EcopSaatRecord> records,
                                                    std::span<const SaatPreviewRow> rows);
std::vector<SaatPreviewRow> build_ecop_saat_rows(std::span<const ecop::EcopSaatRecord> records,
                                                 const SaatStudentMap& students, std::span<const SaatPlanItem> plans);

// The local half of both routes.
runtime::awaitable<std::expected<std::vector<SaatPreviewRow>, std::string>> ecop_saat_preview_day(
    std::vector<ecop::EcopSaatRecord> records, std::shared_ptr<db::Pool> pool, std::chrono::year_month_day date);

// The eÇop preview of a date: through WEÇOS when the transport is exactly "web", else over MySQL
// with the stored "ecop" login.
runtime::awaitable<std::expected<std::vector<SaatPreviewRow>, std::string>> preview_ecop_saat(
    std::shared_ptr<db::Pool> pool, config::Key32 master_key, std::chrono::year_month_day date);

// The MySQL route of the apply.
runtime::awaitable<std::expected<std::vector<SaatApplyResult>, std::string>> ecop_saat_apply_mysql(
    plan_import::ProviderCredentials login, std::vector<ApplyItemView> items);
// Its row hooks over an open session, for `date`: a write whose result could not be settled
// (WriteUnknown) is a failure of unknown outcome. The route holds `conn` by reference.
SaatRowRoute ecop_saat_row_route(ecop::EcopConnection& conn, std::chrono::year_month_day date);

}  // namespace quorel::lesson_hours
