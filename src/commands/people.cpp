#include "commands/people.hpp"

#include "commands/declare.hpp"
#include "commands/pool_job.hpp"
#include "core/merge_follow_up.hpp"
#include "db/pool.hpp"
#include "log/log.hpp"
#include "merge/decisions.hpp"
#include "merge/records.hpp"
#include "people/deletion.hpp"
#include "people/error.hpp"
#include "people/local.hpp"
#include "people/person.hpp"
#include "people/writes.hpp"
#include "runtime/runtime.hpp"
#include "wire/json.hpp"
#include "zuv/individuals_sync.hpp"
#include "zuv/person_services.hpp"

namespace quorel::commands {

namespace {

// A single-person write on the blocking pool; after its commit the audit record, then null.
template <class F>
runtime::awaitable<Outcome<void>> run_person_write(core::AppHandle app, F write) {
  auto pool = core::held_pool(*app.state);
  if (!pool) co_return std::unexpected(CommandError(std::move(pool.error())));
  auto done_job = run_on(std::move(*pool), std::move(write));
  auto done = co_await std::move(done_job);
  if (!done) co_return std::unexpected(std::move(done.error()));
  core::record_local_audit(*app.state, done->event, std::move(done->data));
  co_return Outcome<void>{};
}

// A plain read on the blocking pool, its result the answer.
template <class T, class F>
runtime::awaitable<Outcome<T>> run_people_read(core::AppHandle app, F read) {
  auto pool = core::held_pool(*app.state);
  if (!pool) co_return std::unexpected(CommandError(std::move(pool.error())));
  auto job = run_on(std::move(*pool), std::move(read));
  co_return co_await std::move(job);
}

// A people-service operation on the blocking pool; after its commit the audit record made from
// its result, individuals_synced (when `raise_synced`), the awaited candidate refresh, and the
// result as the answer. A failure answers the error's object; nothing follows it.
template <class F, class Audit, class T = typename std::invoke_result_t<F&, db::Pool&>::value_type>
runtime::awaitable<Outcome<T>> run_people_service(core::AppHandle app, F op, Audit audit, bool raise_synced) {
  auto pool = core::held_pool(*app.state);
  if (!pool) co_return std::unexpected(people_error_reply(people::PeopleErrorKind::internal_error));
  auto done_job = run_on(*pool, [op = std::move(op)](db::Pool& p) {
    auto r = op(p);
    using R = decltype(r);
    if (!r) return std::expected<typename R::value_type, CommandError>(std::unexpected(people_error_reply(r.error())));
    return std::expected<typename R::value_type, CommandError>(std::move(*r));
  });
  auto done = co_await std::move(done_job);
  if (!done) co_return std::unexpected(std::move(done.error()));
  auto [event, data] = audit(*done);
  core::record_local_audit(*app.state, event, std::move(data));
  if (raise_synced) core::emit_app_event(app, core::event::IndividualsSynced{1});
  auto refresh = refresh_merge_candidates_after_command(app, *pool);
  co_await std::move(refresh);
  co_return std::move(*done);
}

nlohmann::json type_or_null(const std::optional<std::int32_t>& type) {
  return type ? nlohmann::json(*type) : nlohmann::json(nullptr);
}

const char* source_text(people::PersonSource source) { return db::individual_source_text(source); }

// The audit of a soft delete or restore: {source, uuid}.
auto lifecycle_audit(std::string event) {
  return [event = std::move(event)](const people::Individual& p) {
    return std::pair<std::string, nlohmann::json>(event,
                                                  nlohmann::json{{"source", source_text(p.source)}, {"uuid", p.uuid}});
  };
}

// The audit of a local create or update: {individual_type, uuid} of the row read back.
auto local_person_audit(std::string event) {
  return [event = std::move(event)](const people::Individual& p) {
    return std::pair<std::string, nlohmann::json>(
        event, nlohmann::json{{"individual_type", type_or_null(p.individual_type)}, {"uuid", p.uuid}});
  };
}

}  // namespace

CommandError people_error_reply(const people::PeopleError& error) { return CommandError::json(error.desktop_json()); }

runtime::awaitable<void> refresh_merge_candidates_after_command(core::AppHandle app, std::shared_ptr<db::Pool> pool,
                                                                zuv::PersonServices services) {
  auto job = [pool, refresh = services.refresh_merge_candidates]() -> std::expected<std::uint64_t, std::string> {
    if (!refresh) return 0;
    return refresh(*pool);
  };
  auto counted = co_await runtime::spawn_blocking(std::move(job));
  if (!counted) {
    log::warn(log::target("commands"), "kişi birleştirme adayları yenilenemedi", {{"error", counted.error()}});
    co_return;
  }
  core::emit_app_event(app, core::event::PersonMergeCandidatesChanged{*counted});
}

runtime::awaitable<void> refresh_merge_candidates_after_command(core::AppHandle app, std::shared_ptr<db::Pool> pool) {
  auto run = refresh_merge_candidates_after_command(std::move(app), std::move(pool), zuv::default_person_services());
  co_await std::move(run);
}

namespace {

runtime::awaitable<Outcome<ListIndividuals::Answer>> list_individuals(core::AppHandle app, NoArgs) {
  // Written row by row as it is read: the whole table may be large.
  auto read = [](db::Pool& pool) -> db::Result<ListIndividuals::Answer> {
    auto listed = people::list_individuals_json(pool);
    if (!listed) return std::unexpected(std::move(listed.error()));
    return ListIndividuals::Answer{std::move(*listed)};
  };
  return run_people_read<ListIndividuals::Answer>(std::move(app), std::move(read));
}

runtime::awaitable<Outcome<std::vector<people::EducatorListItem>>> list_educators(core::AppHandle app, NoArgs) {
  return run_people_read<std::vector<people::EducatorListItem>>(
      std::move(app), [](db::Pool& pool) { return people::mobile_educator_list(pool); });
}

runtime::awaitable<Outcome<people::DbStats>> get_db_stats(core::AppHandle app, NoArgs) {
  return run_people_read<people::DbStats>(std::move(app),
                                          [](db::Pool& pool) { return people::db_stats(pool); });
}

runtime::awaitable<Outcome<std::optional<std::string>>> get_individual_contact(core::AppHandle app,
                                                                               people::ContactUuidBody body) {
  auto read = [uuid = std::move(body.uuid)](db::Pool& pool) { return people::get_individual_contact(pool, uuid); };
  return run_people_read<std::optional<std::string>>(std::move(app), std::move(read));
}

runtime::awaitable<Outcome<void>> set_individual_contact(core::AppHandle app, people::SetContactBody body) {
  auto write = [b = std::move(body)](db::Pool& pool) { return people::set_individual_contact(pool, b.uuid, b.phone); };
  return run_person_write(std::move(app), std::move(write));
}

runtime::awaitable<Outcome<void>> set_individual_service(core::AppHandle app, people::SetIndividualServiceBody body) {
  people::StudentServicePick pick;
  pick.service_id = body.service_id;
  pick.note = std::move(body.service_note);
  pick.return_service_mode = body.return_service_mode.value_or(db::ReturnServiceMode::same);
  pick.return_service_id = body.return_service_id;
  pick.return_note = std::move(body.return_note);
  auto write = [uuid = std::move(body.uuid), pick = std::move(pick)](db::Pool& pool) {
    return people::set_individual_service(pool, uuid, pick);
  };
  return run_person_write(std::move(app), std::move(write));
}

runtime::awaitable<Outcome<void>> set_educator_sort_order(core::AppHandle app, people::SetSortOrderBody body) {
  auto write = [ordered = std::move(body.ordered_uuids)](db::Pool& pool) {
    return people::set_educator_sort_order(pool, ordered);
  };
  return run_person_write(std::move(app), std::move(write));
}

runtime::awaitable<Outcome<void>> set_individual_show_in_planning(core::AppHandle app,
                                                                  people::SetShowInPlanningBody body) {
  auto write = [uuid = std::move(body.uuid), value = body.value](db::Pool& pool) {
    return people::set_individual_show_in_planning(pool, uuid, value);
  };
  return run_person_write(std::move(app), std::move(write));
}

runtime::awaitable<Outcome<void>> set_individual_visible_weekdays(core::AppHandle app,
                                                                  people::SetVisibleWeekdaysBody body) {
  auto write = [uuid = std::move(body.uuid), mask = body.mask](db::Pool& pool) {
    return people::set_individual_visible_weekdays(pool, uuid, mask);
  };
  return run_person_write(std::move(app), std::move(write));
}

runtime::awaitable<Outcome<void>> set_individual_default_lesson_kind(core::AppHandle app,
                                                                     people::SetDefaultLessonKindBody body) {
  auto write = [uuid = std::move(body.uuid), kind = body.kind_id](db::Pool& pool) {
    return people::set_individual_default_lesson_kind(pool, uuid, kind);
  };
  return run_person_write(std::move(app), std::move(write));
}

runtime::awaitable<Outcome<people::Individual>> create_local_person(core::AppHandle app,
                                                                    people::CreateLocalPersonBody body) {
  auto op = [input = std::move(body.input)](db::Pool& pool) { return people::create_local_person_tx(pool, input); };
  return run_people_service(std::move(app), std::move(op), local_person_audit("person.local_create"), true);
}

runtime::awaitable<Outcome<people::Individual>> update_local_person(core::AppHandle app,
                                                                    people::UpdateLocalPersonBody body) {
  auto op = [input = std::move(body.input)](db::Pool& pool) { return people::update_local_person_tx(pool, input); };
  return run_people_service(std::move(app), std::move(op), local_person_audit("person.local_update"), true);
}

// A command whose one argument is the person's uuid.
template <class Op, class Audit>
auto run_uuid_command(core::AppHandle app, std::string uuid, Op op, Audit audit) {
  auto bound = [uuid = std::move(uuid), op = std::move(op)](db::Pool& pool) { return op(pool, uuid); };
  return run_people_service(std::move(app), std::move(bound), std::move(audit), true);
}

runtime::awaitable<Outcome<people::Individual>> soft_delete_person(core::AppHandle app, people::PersonUuidBody body) {
  return run_uuid_command(
      std::move(app), std::move(body.uuid),
      [](db::Pool& pool, const std::string& uuid) { return people::soft_delete_person(pool, uuid); },
      lifecycle_audit("person.soft_delete"));
}

runtime::awaitable<Outcome<people::Individual>> restore_person(core::AppHandle app, people::PersonUuidBody body) {
  return run_uuid_command(
      std::move(app), std::move(body.uuid),
      [](db::Pool& pool, const std::string& uuid) { return people::restore_person(pool, uuid); },
      lifecycle_audit("person.restore"));
}

runtime::awaitable<Outcome<people::PersonHardDeleteResult>> hard_delete_person(core::AppHandle app,
                                                                               people::PersonUuidBody body) {
  auto audit = [](const people::PersonHardDeleteResult& r) {
    return std::pair<std::string, nlohmann::json>(
        "person.hard_delete", nlohmann::json{{"blockers", 0}, {"source", source_text(r.source)}, {"uuid", r.uuid}});
  };
  return run_uuid_command(
      std::move(app), std::move(body.uuid),
      [](db::Pool& pool, const std::string& uuid) { return people::hard_delete_person(pool, uuid); }, audit);
}

runtime::awaitable<Outcome<people::PersonDeletePreview>> preview_person_delete(core::AppHandle app,
                                                                               people::PersonUuidBody body) {
  auto pool = core::held_pool(*app.state);
  if (!pool) co_return std::unexpected(people_error_reply(people::PeopleErrorKind::internal_error));
  auto job = [pool = *pool, uuid = std::move(body.uuid)] { return people::preview_person_delete(*pool, uuid); };
  auto got = co_await runtime::spawn_blocking(std::move(job));
  if (!got) co_return std::unexpected(people_error_reply(got.error()));
  co_return std::move(*got);
}

runtime::awaitable<Outcome<people::Individual>> prepare_local_person_merge(core::AppHandle app,
                                                                           merge::PrepareLocalPersonMergeBody body) {
  auto op = [input = std::move(body.input), target = body.target_uuid](db::Pool& pool) {
    return merge::prepare_local_person_merge(pool, input, target);
  };
  auto audit = [target = body.target_uuid](const people::Individual& p) {
    return std::pair<std::string, nlohmann::json>("person.local_merge_proposal",
                                                  nlohmann::json{{"source_uuid", p.uuid}, {"target_uuid", target}});
  };
  return run_people_service(std::move(app), std::move(op), audit, true);
}

runtime::awaitable<Outcome<std::uint64_t>> sync_all_individuals(core::AppHandle app, NoArgs) {
  auto client = core::held_api_client(*app.state);
  if (!client) co_return std::unexpected(CommandError(std::move(client.error())));
  auto pool = core::held_pool(*app.state);
  if (!pool) co_return std::unexpected(CommandError(std::move(pool.error())));
  const auto services = zuv::default_person_services();
  auto sync = zuv::sync_zuv_individuals(**client, *pool, zuv::kDefaultRetryPolicy, 100, services, app.clock);
  auto synced = co_await std::move(sync);
  core::emit_app_event(app, core::event::IndividualsSynced{synced ? *synced : 0});
  auto merge = core::auto_merge_after_command_sync(app, *pool, services);
  co_await std::move(merge);
  auto refresh = refresh_merge_candidates_after_command(app, *pool, services);
  co_await std::move(refresh);
  if (!synced) co_return std::unexpected(CommandError(synced.error().text()));
  core::record_local_audit(*app.state, "zuv.bulk_sync", nlohmann::json{{"count", *synced}});
  co_return *synced;
}

// A Zuv profile correction: the guarded write, its audit, then the awaited candidate refresh.
using ProfileWrite = people::PersonWriteResult (*)(db::Pool&, const std::string&, const std::optional<std::string>&,
                                                   const std::optional<std::string>&);
runtime::awaitable<Outcome<void>> run_profile_write(core::AppHandle app, std::string uuid,
                                                    std::optional<std::string> first,
                                                    std::optional<std::string> second, ProfileWrite write) {
  auto pool = core::held_pool(*app.state);
  if (!pool) co_return std::unexpected(CommandError(std::move(pool.error())));
  auto job = [pool = *pool, uuid = std::move(uuid), n = std::move(first), t = std::move(second), write] {
    return write(*pool, uuid, n, t);
  };
  auto done = co_await runtime::spawn_blocking(std::move(job));
  if (!done) co_return std::unexpected(CommandError(std::move(done.error())));
  core::record_local_audit(*app.state, done->event, std::move(done->data));
  auto refresh = refresh_merge_candidates_after_command(app, *pool);
  co_await std::move(refresh);
  co_return Outcome<void>{};
}

runtime::awaitable<Outcome<void>> set_person_masked_overrides(core::AppHandle app, people::SetMaskedOverridesBody body) {
  return run_profile_write(std::move(app), std::move(body.uuid), std::move(body.name_override),
                           std::move(body.tc_override), &people::set_person_masked_overrides);
}

runtime::awaitable<Outcome<void>> set_person_manual(core::AppHandle app, people::SetPersonManualBody body) {
  return run_profile_write(std::move(app), std::move(body.uuid), std::move(body.plain_name), std::move(body.plain_tc),
                           &people::set_person_manual);
}

constexpr CommandEntry kPeopleCommands[] = {
    declared<ListIndividuals, list_individuals>(),
    declared<ListEducators, list_educators>(),
    declared<GetDbStats, get_db_stats>(),
    declared<GetIndividualContact, get_individual_contact>(),
    declared<SetIndividualContact, set_individual_contact>(),
    declared<SetIndividualService, set_individual_service>(),
    declared<SetEducatorSortOrder, set_educator_sort_order>(),
    declared<SetIndividualShowInPlanning, set_individual_show_in_planning>(),
    declared<SetIndividualVisibleWeekdays, set_individual_visible_weekdays>(),
    declared<SetIndividualDefaultLessonKind, set_individual_default_lesson_kind>(),
    declared<CreateLocalPerson, create_local_person>(),
    declared<UpdateLocalPerson, update_local_person>(),
    declared<SoftDeletePerson, soft_delete_person>(),
    declared<RestorePerson, restore_person>(),
    declared<HardDeletePerson, hard_delete_person>(),
    declared<SetPersonMaskedOverrides, set_person_masked_overrides>(),
    declared<SetPersonManual, set_person_manual>(),
    declared<PreviewPersonDelete, preview_person_delete>(),
    declared<PrepareLocalPersonMerge, prepare_local_person_merge>(),
    declared<SyncAllIndividuals, sync_all_individuals>(),
};

}  // namespace

std::span<const CommandEntry> people_commands() { return kPeopleCommands; }

}  // namespace quorel::commands
