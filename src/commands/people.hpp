// The desktop commands of the people lists and the single-person settings, and the pieces every
// people command shares: the people-service error answer and the merge-candidate refresh that
// follows a people change.
#pragma once

#include "commands/reply.hpp"
#include "db/fwd.hpp"
#include "db/queries/return_mode.hpp"
#include "wire/json.hpp"
#include "people/error.hpp"
#include "zuv/person_services.hpp"

#include <memory>

namespace quorel::commands {

// The answer of a failed people-service command: the error's object, its keys sorted.
CommandError people_error_reply(const people::PeopleError& error);

// Recomputes the person-merge candidates and raises person_merge_candidates_changed with the
// pending count; a failure is only logged as a warning ("kişi birleştirme adayları
// yenilenemedi"). Never fails its caller, which awaits it after its audit record and events.
runtime::awaitable<void> refresh_merge_candidates_after_command(core::AppHandle app, std::shared_ptr<db::Pool> pool,
                                                                zuv::PersonServices services);
runtime::awaitable<void> refresh_merge_candidates_after_command(core::AppHandle app, std::shared_ptr<db::Pool> pool);

// Plain reads: "pool_unavailable" without a pool, else the database error's text.
runtime::awaitable<CommandReply> list_individuals_command(core::AppHandle app, nlohmann::json args);
runtime::awaitable<CommandReply> list_educators_command(core::AppHandle app, nlohmann::json args);
runtime::awaitable<CommandReply> get_db_stats_command(core::AppHandle app, nlohmann::json args);
runtime::awaitable<CommandReply> get_individual_contact_command(core::AppHandle app, nlohmann::json args);

// Guarded writes: null on success, else "pool_unavailable", a code, or "internal_error".
runtime::awaitable<CommandReply> set_individual_contact_command(core::AppHandle app, nlohmann::json args);
// A student's pick-up and return service from a command's arguments (serviceId, serviceNote,
// returnServiceMode, returnServiceId, returnNote), as both the person's default and a plan's
// student take it.
std::expected<db::StudentServicePick, std::string> read_service_pick(const wire::CommandArgs& a);
runtime::awaitable<CommandReply> set_individual_service_command(core::AppHandle app, nlohmann::json args);
runtime::awaitable<CommandReply> set_educator_sort_order_command(core::AppHandle app, nlohmann::json args);
runtime::awaitable<CommandReply> set_individual_show_in_planning_command(core::AppHandle app, nlohmann::json args);
runtime::awaitable<CommandReply> set_individual_visible_weekdays_command(core::AppHandle app, nlohmann::json args);
runtime::awaitable<CommandReply> set_individual_default_lesson_kind_command(core::AppHandle app, nlohmann::json args);

// People-service commands: the row as the answer; a failure answers the PeopleError object
// (internal_error without a pool). After the commit: the audit, individuals_synced 1 and the
// awaited candidate refresh.
runtime::awaitable<CommandReply> create_local_person_command(core::AppHandle app, nlohmann::json args);
runtime::awaitable<CommandReply> update_local_person_command(core::AppHandle app, nlohmann::json args);
runtime::awaitable<CommandReply> soft_delete_person_command(core::AppHandle app, nlohmann::json args);
runtime::awaitable<CommandReply> restore_person_command(core::AppHandle app, nlohmann::json args);
runtime::awaitable<CommandReply> hard_delete_person_command(core::AppHandle app, nlohmann::json args);
// Guarded writes of a Zuv person's profile: null, or a code text; the audit and the candidate
// refresh follow the commit (no individuals_synced).
runtime::awaitable<CommandReply> set_person_masked_overrides_command(core::AppHandle app, nlohmann::json args);
runtime::awaitable<CommandReply> set_person_manual_command(core::AppHandle app, nlohmann::json args);
// Read only: the preview, or the PeopleError object; nothing is audited or raised.
runtime::awaitable<CommandReply> preview_person_delete_command(core::AppHandle app, nlohmann::json args);
// Saves a local person's edit whose identity number is another person's and proposes the merge.
runtime::awaitable<CommandReply> prepare_local_person_merge_command(core::AppHandle app, nlohmann::json args);
// The whole people list from the Zuv server (pages of 100, the default retries): after the pull,
// even a failed one, individuals_synced (the total or 0), the automatic merge with its follow-up
// and the candidate refresh; on success the audit "zuv.bulk_sync" and the total.
runtime::awaitable<CommandReply> sync_all_individuals_command(core::AppHandle app, nlohmann::json args);

}  // namespace quorel::commands
