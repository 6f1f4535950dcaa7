// The desktop commands of the people lists and the single-person settings, and the pieces every
// people command shares: the people-service error answer and the merge-candidate refresh that
// follows a people change.
#pragma once

#include "commands/reply.hpp"
#include "db/fwd.hpp"
#include "people/records.hpp"  // the alias people::Individual is declared only here

#include <cstdint>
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
namespace quorel::zuv {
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
struct ListIndividuals {
  static constexpr std::string_view name = "list_individuals";
  using Body = NoArgs;
  using Answer = WrittenAnswer<std::vector<people::Individual>>;
};
struct ListEducators {
  static constexpr std::string_view name = "list_educators";
  using Body = NoArgs;
  using Answer = std::vector<people::EducatorListItem>;
};
struct GetDbStats {
  static constexpr std::string_view name = "get_db_stats";
  using Body = NoArgs;
  using Answer = people::DbStats;
};
struct GetIndividualContact {
  static constexpr std::string_view name = "get_individual_contact";
  using Body = people::ContactUuidBody;
  using Answer = std::optional<std::string>;
};

// Guarded writes: null on success, else "pool_unavailable", a code, or "internal_error".
struct SetIndividualContact {
  static constexpr std::string_view name = "set_individual_contact";
  using Body = people::SetContactBody;
  using Answer = void;
};
// A student's pick-up and return service, as both the person's default and a plan's student take
// it; an absent or null return mode is `same`.
struct SetIndividualService {
  static constexpr std::string_view name = "set_individual_service";
  using Body = people::SetIndividualServiceBody;
  using Answer = void;
};
struct SetEducatorSortOrder {
  static constexpr std::string_view name = "set_educator_sort_order";
  using Body = people::SetSortOrderBody;
  using Answer = void;
};
struct SetIndividualShowInPlanning {
  static constexpr std::string_view name = "set_individual_show_in_planning";
  using Body = people::SetShowInPlanningBody;
  using Answer = void;
};
struct SetIndividualVisibleWeekdays {
  static constexpr std::string_view name = "set_individual_visible_weekdays";
  using Body = people::SetVisibleWeekdaysBody;
  using Answer = void;
};
struct SetIndividualDefaultLessonKind {
  static constexpr std::string_view name = "set_individual_default_lesson_kind";
  using Body = people::SetDefaultLessonKindBody;
  using Answer = void;
};

// People-service commands: the row as the answer; a failure answers the PeopleError object
// (internal_error without a pool). After the commit: the audit, individuals_synced 1 and the
// awaited candidate refresh.
struct CreateLocalPerson {
  static constexpr std::string_view name = "create_local_person";
  using Body = people::CreateLocalPersonBody;
  using Answer = people::Individual;
};
struct UpdateLocalPerson {
  static constexpr std::string_view name = "update_local_person";
  using Body = people::UpdateLocalPersonBody;
  using Answer = people::Individual;
};
struct SoftDeletePerson {
  static constexpr std::string_view name = "soft_delete_person";
  using Body = people::PersonUuidBody;
  using Answer = people::Individual;
};
struct RestorePerson {
  static constexpr std::string_view name = "restore_person";
  using Body = people::PersonUuidBody;
  using Answer = people::Individual;
};
struct HardDeletePerson {
  static constexpr std::string_view name = "hard_delete_person";
  using Body = people::PersonUuidBody;
  using Answer = people::PersonHardDeleteResult;
};
// Guarded writes of a Zuv person's profile: null, or a code text; the audit and the candidate
// refresh follow the commit (no individuals_synced).
struct SetPersonMaskedOverrides {
  static constexpr std::string_view name = "set_person_masked_overrides";
  using Body = people::SetMaskedOverridesBody;
  using Answer = void;
};
struct SetPersonManual {
  static constexpr std::string_view name = "set_person_manual";
  using Body = people::SetPersonManualBody;
  using Answer = void;
};
// Read only: the preview, or the PeopleError object; nothing is audited or raised.
struct PreviewPersonDelete {
  static constexpr std::string_view name = "preview_person_delete";
  using Body = people::PersonUuidBody;
  using Answer = people::PersonDeletePreview;
};
// Saves a local person's edit whose identity number is another person's and proposes the merge.
struct PrepareLocalPersonMerge {
  static constexpr std::string_view name = "prepare_local_person_merge";
  using Body = merge::PrepareLocalPersonMergeBody;
  using Answer = people::Individual;
};
// The whole people list from the Zuv server (pages of 100, the default retries): after the pull,
// even a failed one, individuals_synced (the total or 0), the automatic merge with its follow-up
// and the candidate refresh; on success the audit "zuv.bulk_sync" and the total.
struct SyncAllIndividuals {
  static constexpr std::string_view name = "sync_all_individuals";
  using Body = NoArgs;
  using Answer = std::uint64_t;
};

// The desktop entries of the commands above.
std::span<const CommandEntry> people_commands();

}  // namespace quorel::commands
