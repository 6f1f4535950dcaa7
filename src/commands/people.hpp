// The desktop commands of the people lists and the single-person settings, and the pieces every
// people command shares: the people-service error answer and the merge-candidate refresh that
// follows a people change.
#pragma once

#include "commands/command.hpp"
#include "commands/reply.hpp"
#include "db/fwd.hpp"
#include "people/records.hpp"  // the alias people::Individual is declared only here

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::merge {
struct PrepareLocalPersonMergeBody;
}
namespace quorel::people {
class PeopleError;
}
namespace quorel::runtime {
class Clock;
}
namespace quorel::zuv {
class ApiClient;
struct PersonServices;
}

namespace quorel::commands {

struct CommandEntry;
struct NoArgs;

// The answer of a failed people-service command: the error's object, its keys sorted.
CommandError people_error_reply(const people::PeopleError& error);

// Recomputes the person-merge candidates and raises person_merge_candidates_changed with the
// pending count; a failure is only logged as a warning ("kişi birleştirme adayları
// yenilenemedi"). Never fails its caller, which awaits it after its audit record and events.
runtime::awaitable<void> refresh_merge_candidates_after_command(core::AppHandle app, std::shared_ptr<db::Pool> pool,
                                                                zuv::PersonServices services);
runtime::awaitable<void> refresh_merge_candidates_after_command(core::AppHandle app, std::shared_ptr<db::Pool> pool);

// The commands below are declared once (commands/declare.hpp): the desktop's entries and the web
// routes are made from these.

// Plain reads: "pool_unavailable" without a pool, else the database error's text.
// Every person row, written row by row as it is read (the whole table may be large).
struct ListIndividuals : Command<"list_individuals", NoArgs, WrittenAnswer<std::vector<people::Individual>>> {};
struct ListEducators : Command<"list_educators", NoArgs, std::vector<people::EducatorListItem>> {};
struct GetDbStats : Command<"get_db_stats", NoArgs, people::DbStats> {};
struct GetIndividualContact : Command<"get_individual_contact", people::ContactUuidBody, std::optional<std::string>> {};

// Guarded writes: null on success, else "pool_unavailable", a code, or "internal_error"; the web
// answers {"ok":true}.
struct SetIndividualContact : Command<"set_individual_contact", people::SetContactBody, void> {
  static constexpr WebForm web{.answer = WebAnswer::done};
};
// A student's pick-up and return service, as both the person's default and a plan's student take
// it; an absent or null return mode is `same`.
struct SetIndividualService : Command<"set_individual_service", people::SetIndividualServiceBody, void> {
  static constexpr WebForm web{.answer = WebAnswer::done};
};
struct SetEducatorSortOrder : Command<"set_educator_sort_order", people::SetSortOrderBody, void> {
  static constexpr WebForm web{.answer = WebAnswer::done};
};
struct SetIndividualShowInPlanning : Command<"set_individual_show_in_planning", people::SetShowInPlanningBody, void> {
  static constexpr WebForm web{.answer = WebAnswer::done};
};
struct SetIndividualVisibleWeekdays
    : Command<"set_individual_visible_weekdays", people::SetVisibleWeekdaysBody, void> {
  static constexpr WebForm web{.answer = WebAnswer::done};
};
struct SetIndividualDefaultLessonKind
    : Command<"set_individual_default_lesson_kind", people::SetDefaultLessonKindBody, void> {
  static constexpr WebForm web{.answer = WebAnswer::done};
};

// People-service commands: the row as the answer; a failure answers the PeopleError object
// (internal_error without a pool). After the commit: the audit, individuals_synced 1 and the
// awaited candidate refresh.
// The web answers the row as the desktop does.
struct CreateLocalPerson : Command<"create_local_person", people::CreateLocalPersonBody, people::Individual> {
  static constexpr WebForm web{};
};
struct UpdateLocalPerson : Command<"update_local_person", people::UpdateLocalPersonBody, people::Individual> {
  static constexpr WebForm web{};
};
struct SoftDeletePerson : Command<"soft_delete_person", people::PersonUuidBody, people::Individual> {
  static constexpr WebForm web{};
};
struct RestorePerson : Command<"restore_person", people::PersonUuidBody, people::Individual> {
  static constexpr WebForm web{};
};
struct HardDeletePerson : Command<"hard_delete_person", people::PersonUuidBody, people::PersonHardDeleteResult> {
  static constexpr WebForm web{};
};
// Guarded writes of a Zuv person's profile: null, or a code text; the audit and the candidate
// refresh follow the commit (no individuals_synced).
struct SetPersonMaskedOverrides : Command<"set_person_masked_overrides", people::SetMaskedOverridesBody, void> {
  static constexpr WebForm web{.answer = WebAnswer::done};
};
struct SetPersonManual : Command<"set_person_manual", people::SetPersonManualBody, void> {
  static constexpr WebForm web{.answer = WebAnswer::done};
};
// Read only: the preview, or the PeopleError object; nothing is audited or raised.
struct PreviewPersonDelete : Command<"preview_person_delete", people::PersonUuidBody, people::PersonDeletePreview> {};
// Saves a local person's edit whose identity number is another person's and proposes the merge.
struct PrepareLocalPersonMerge
    : Command<"prepare_local_person_merge", merge::PrepareLocalPersonMergeBody, people::Individual> {
  static constexpr WebForm web{};
};
// The whole people list from the Zuv server (pages of 100, the default retries): after the pull,
// even a failed one, individuals_synced (the total or 0), the automatic merge with its follow-up
// and the candidate refresh; on success the audit "zuv.bulk_sync" and the total.
struct SyncAllIndividuals : Command<"sync_all_individuals", NoArgs, std::uint64_t> {};

// The steps of the people writes on the database, written once: the desktop runs them on the
// blocking pool, the web route (web_api/people.cpp) on its own thread. Each answers its value and
// its audit record, or the refusal; what follows the commit (the audit as whose, individuals_synced,
// the candidate refresh) is each surface's.
namespace person_steps {
template <class T>
using PeopleStep = std::expected<Changed<T>, people::PeopleError>;
// A guarded write: its refusal is a code text.
using WriteStep = std::expected<Changed<void>, std::string>;

WriteStep set_individual_contact(db::Pool& pool, const people::SetContactBody& body);
WriteStep set_individual_service(db::Pool& pool, const people::SetIndividualServiceBody& body);
WriteStep set_educator_sort_order(db::Pool& pool, const people::SetSortOrderBody& body);
WriteStep set_individual_show_in_planning(db::Pool& pool, const people::SetShowInPlanningBody& body);
WriteStep set_individual_visible_weekdays(db::Pool& pool, const people::SetVisibleWeekdaysBody& body);
WriteStep set_individual_default_lesson_kind(db::Pool& pool, const people::SetDefaultLessonKindBody& body);
WriteStep set_person_masked_overrides(db::Pool& pool, const people::SetMaskedOverridesBody& body);
WriteStep set_person_manual(db::Pool& pool, const people::SetPersonManualBody& body);

PeopleStep<people::Individual> create_local_person(db::Pool& pool, const people::CreateLocalPersonBody& body);
PeopleStep<people::Individual> update_local_person(db::Pool& pool, const people::UpdateLocalPersonBody& body);
PeopleStep<people::Individual> soft_delete_person(db::Pool& pool, const people::PersonUuidBody& body);
PeopleStep<people::Individual> restore_person(db::Pool& pool, const people::PersonUuidBody& body);
PeopleStep<people::PersonHardDeleteResult> hard_delete_person(db::Pool& pool, const people::PersonUuidBody& body);
PeopleStep<people::Individual> prepare_local_person_merge(db::Pool& pool, const merge::PrepareLocalPersonMergeBody& body);

// The reads that take a body, one call on the database each.
std::expected<std::optional<std::string>, std::string> individual_contact(db::Pool& pool,
                                                                        const people::ContactUuidBody& body);
std::expected<people::PersonDeletePreview, people::PeopleError> preview_person_delete(
    db::Pool& pool, const people::PersonUuidBody& body);
}  // namespace person_steps

// The whole pull of sync_all_individuals as the desktop command and the web route run it, each
// with its own outlets: after the pull, even a failed one, `synced` with the total (0), then the
// awaited `merged` (the automatic merge with its follow-up, the candidate refresh); on success
// `audit` with the record, and the total. Fails with the pull's error text.
struct IndividualsSyncOutlets {
  std::function<void(std::uint64_t total)> synced;
  std::function<runtime::awaitable<void>(zuv::PersonServices services)> merged;
  std::function<void(AuditNote note)> audit;
};
runtime::awaitable<std::expected<std::uint64_t, std::string>> run_individuals_sync(std::shared_ptr<zuv::ApiClient> client,
                                                                                  std::shared_ptr<db::Pool> pool,
                                                                                  std::shared_ptr<runtime::Clock> clock,
                                                                                  IndividualsSyncOutlets outlets);

// The desktop entries of the commands above.
std::span<const CommandEntry> people_commands();

}  // namespace quorel::commands
