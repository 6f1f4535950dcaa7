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

namespace person_steps {

namespace {

const char* source_text(people::PersonSource source) { return db::individual_source_text(source); }

nlohmann::json type_or_null(const std::optional<std::int32_t>& type) {
  return type ? nlohmann::json(*type) : nlohmann::json(nullptr);
}

// A guarded write's own audit record as the step's.
WriteStep audited(people::PersonWriteResult done) {
  if (!done) return std::unexpected(std::move(done.error()));
  return Changed<void>{{}, AuditNote{std::move(done->event), std::move(done->data)}};
}

// A people-service operation's row with its audit record, its data read from the row.
template <class T, class Data>
PeopleStep<T> with_audit(std::expected<T, people::PeopleError> done, const char* action, Data data) {
  if (!done) return std::unexpected(std::move(done.error()));
  auto note = AuditNote{action, data(*done)};
  return Changed<T>{std::move(*done), {}, std::move(note)};
}

// A soft delete's or restore's record: {source, uuid}.
nlohmann::json lifecycle_data(const people::Individual& p) {
  return nlohmann::json{{"source", source_text(p.source)}, {"uuid", p.uuid}};
}

// A local create's or update's record: {individual_type, uuid} of the row read back.
nlohmann::json local_person_data(const people::Individual& p) {
  return nlohmann::json{{"individual_type", type_or_null(p.individual_type)}, {"uuid", p.uuid}};
}

}  // namespace

std::expected<std::optional<std::string>, std::string> individual_contact(db::Pool& pool,
                                                                        const people::ContactUuidBody& body) {
  return people::get_individual_contact(pool, body.uuid);
}

std::expected<people::PersonDeletePreview, people::PeopleError> preview_person_delete(
    db::Pool& pool, const people::PersonUuidBody& body) {
  return people::preview_person_delete(pool, body.uuid);
}

WriteStep set_individual_contact(db::Pool& pool, const people::SetContactBody& body) {
  return audited(people::set_individual_contact(pool, body.uuid, body.phone));
}

WriteStep set_individual_service(db::Pool& pool, const people::SetIndividualServiceBody& body) {
  people::StudentServicePick pick;
  pick.service_id = body.service_id;
  pick.note = body.service_note;
  pick.return_service_mode = body.return_service_mode.value_or(db::ReturnServiceMode::same);
  pick.return_service_id = body.return_service_id;
  pick.return_note = body.return_note;
  return audited(people::set_individual_service(pool, body.uuid, pick));
}

WriteStep set_educator_sort_order(db::Pool& pool, const people::SetSortOrderBody& body) {
  return audited(people::set_educator_sort_order(pool, body.ordered_uuids));
}

WriteStep set_individual_show_in_planning(db::Pool& pool, const people::SetShowInPlanningBody& body) {
  return audited(people::set_individual_show_in_planning(pool, body.uuid, body.value));
}

WriteStep set_individual_visible_weekdays(db::Pool& pool, const people::SetVisibleWeekdaysBody& body) {
  return audited(people::set_individual_visible_weekdays(pool, body.uuid, body.mask));
}

WriteStep set_individual_default_lesson_kind(db::Pool& pool, const people::SetDefaultLessonKindBody& body) {
  return audited(people::set_individual_default_lesson_kind(pool, body.uuid, body.kind_id));
}

WriteStep set_person_masked_overrides(db::Pool& pool, const people::SetMaskedOverridesBody& body) {
  return audited(people::set_person_masked_overrides(pool, body.uuid, body.name_override, body.tc_override));
}

WriteStep set_person_manual(db::Pool& pool, const people::SetPersonManualBody& body) {
  return audited(people::set_person_manual(pool, body.uuid, body.plain_name, body.plain_tc));
}

PeopleStep<people::Individual> create_local_person(db::Pool& pool, const people::CreateLocalPersonBody& body) {
  return with_audit(people::create_local_person_tx(pool, body.input), "person.local_create", local_person_data);
}

PeopleStep<people::Individual> update_local_person(db::Pool& pool, const people::UpdateLocalPersonBody& body) {
  return with_audit(people::update_local_person_tx(pool, body.input), "person.local_update", local_person_data);
}

PeopleStep<people::Individual> soft_delete_person(db::Pool& pool, const people::PersonUuidBody& body) {
  return with_audit(people::soft_delete_person(pool, body.uuid), "person.soft_delete", lifecycle_data);
}

PeopleStep<people::Individual> restore_person(db::Pool& pool, const people::PersonUuidBody& body) {
  return with_audit(people::restore_person(pool, body.uuid), "person.restore", lifecycle_data);
}

PeopleStep<people::PersonHardDeleteResult> hard_delete_person(db::Pool& pool, const people::PersonUuidBody& body) {
  return with_audit(people::hard_delete_person(pool, body.uuid), "person.hard_delete",
                    [](const people::PersonHardDeleteResult& r) {
                      return nlohmann::json{{"blockers", 0}, {"source", source_text(r.source)}, {"uuid", r.uuid}};
                    });
}

PeopleStep<people::Individual> prepare_local_person_merge(db::Pool& pool, const merge::PrepareLocalPersonMergeBody& body) {
  return with_audit(merge::prepare_local_person_merge(pool, body.input, body.target_uuid), "person.local_merge_proposal",
                    [&body](const people::Individual& p) {
                      return nlohmann::json{{"source_uuid", p.uuid}, {"target_uuid", body.target_uuid}};
                    });
}

}  // namespace person_steps

namespace {

// A step on the blocking pool with the body it reads.
template <class Body, class Step>
auto bound(Body body, Step step) {
  return [body = std::move(body), step](db::Pool& pool) { return step(pool, body); };
}

// A guarded write on the blocking pool; after its commit the audit record, the awaited candidate
// refresh where `refresh`, then null.
template <class Body>
runtime::awaitable<Outcome<void>> run_person_write(core::AppHandle app, Body body,
                                                   person_steps::WriteStep (*step)(db::Pool&, const Body&),
                                                   bool refresh = false) {
  auto pool = core::held_pool(*app.state);
  if (!pool) co_return std::unexpected(CommandError(std::move(pool.error())));
  auto done_job = run_on(*pool, bound(std::move(body), step));
  auto done = co_await std::move(done_job);
  if (!done) co_return std::unexpected(std::move(done.error()));
  if (done->audit) core::record_local_audit(*app.state, done->audit->action, std::move(done->audit->data));
  if (refresh) {
    auto refreshed = refresh_merge_candidates_after_command(app, *pool);
    co_await std::move(refreshed);
  }
  co_return Outcome<void>{};
}

// A people-service step on the blocking pool; after its commit its audit record, individuals_synced
// 1, the awaited candidate refresh, and the row as the answer. A failure answers the error's
// object; nothing follows it.
template <class T, class Body>
runtime::awaitable<Outcome<T>> run_people_service(core::AppHandle app, Body body,
                                                  person_steps::PeopleStep<T> (*step)(db::Pool&, const Body&)) {
  auto pool = core::held_pool(*app.state);
  if (!pool) co_return std::unexpected(people_error_reply(people::PeopleErrorKind::internal_error));
  auto done_job = run_on(*pool, bound(std::move(body), step), people_error_reply);
  auto done = co_await std::move(done_job);
  if (!done) co_return std::unexpected(std::move(done.error()));
  if (done->audit) core::record_local_audit(*app.state, done->audit->action, std::move(done->audit->data));
  core::emit_app_event(app, core::event::IndividualsSynced{1});
  auto refresh = refresh_merge_candidates_after_command(app, *pool);
  co_await std::move(refresh);
  co_return std::move(done->value);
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

runtime::awaitable<std::expected<std::uint64_t, std::string>> run_individuals_sync(std::shared_ptr<zuv::ApiClient> client,
                                                                                  std::shared_ptr<db::Pool> pool,
                                                                                  std::shared_ptr<runtime::Clock> clock,
                                                                                  IndividualsSyncOutlets outlets) {
  const auto services = zuv::default_person_services();
  auto sync = zuv::sync_zuv_individuals(*client, pool, zuv::kDefaultRetryPolicy, 100, services, std::move(clock));
  auto synced = co_await std::move(sync);
  if (outlets.synced) outlets.synced(synced ? *synced : 0);
  if (outlets.merged) {
    auto merged = outlets.merged(services);
    co_await std::move(merged);
  }
  if (!synced) co_return std::unexpected(synced.error().text());
  if (outlets.audit) outlets.audit(AuditNote{"zuv.bulk_sync", nlohmann::json{{"count", *synced}}});
  co_return *synced;
}

namespace {

// The desktop's steps after a pull: the automatic merge with its follow-up, the candidate refresh.
runtime::awaitable<void> merged_after_sync(core::AppHandle app, std::shared_ptr<db::Pool> pool,
                                           zuv::PersonServices services) {
  auto merge = core::auto_merge_after_command_sync(app, pool, services);
  co_await std::move(merge);
  auto refresh = refresh_merge_candidates_after_command(app, pool, std::move(services));
  co_await std::move(refresh);
}

// Every person row, written row by row as it is read: the whole table may be large.
db::Result<ListIndividuals::Answer> list_individuals_text(db::Pool& pool) {
  auto listed = people::list_individuals_json(pool);
  if (!listed) return std::unexpected(std::move(listed.error()));
  return ListIndividuals::Answer{std::move(*listed)};
}

runtime::awaitable<Outcome<void>> set_individual_contact(core::AppHandle app, people::SetContactBody body) {
  return run_person_write(std::move(app), std::move(body), &person_steps::set_individual_contact);
}

runtime::awaitable<Outcome<void>> set_individual_service(core::AppHandle app, people::SetIndividualServiceBody body) {
  return run_person_write(std::move(app), std::move(body), &person_steps::set_individual_service);
}

runtime::awaitable<Outcome<void>> set_educator_sort_order(core::AppHandle app, people::SetSortOrderBody body) {
  return run_person_write(std::move(app), std::move(body), &person_steps::set_educator_sort_order);
}

runtime::awaitable<Outcome<void>> set_individual_show_in_planning(core::AppHandle app,
                                                                  people::SetShowInPlanningBody body) {
  return run_person_write(std::move(app), std::move(body), &person_steps::set_individual_show_in_planning);
}

runtime::awaitable<Outcome<void>> set_individual_visible_weekdays(core::AppHandle app,
                                                                  people::SetVisibleWeekdaysBody body) {
  return run_person_write(std::move(app), std::move(body), &person_steps::set_individual_visible_weekdays);
}

runtime::awaitable<Outcome<void>> set_individual_default_lesson_kind(core::AppHandle app,
                                                                     people::SetDefaultLessonKindBody body) {
  return run_person_write(std::move(app), std::move(body), &person_steps::set_individual_default_lesson_kind);
}

// A Zuv profile correction: the guarded write, its audit, then the awaited candidate refresh.
runtime::awaitable<Outcome<void>> set_person_masked_overrides(core::AppHandle app, people::SetMaskedOverridesBody body) {
  return run_person_write(std::move(app), std::move(body), &person_steps::set_person_masked_overrides, true);
}

runtime::awaitable<Outcome<void>> set_person_manual(core::AppHandle app, people::SetPersonManualBody body) {
  return run_person_write(std::move(app), std::move(body), &person_steps::set_person_manual, true);
}

runtime::awaitable<Outcome<people::Individual>> create_local_person(core::AppHandle app,
                                                                    people::CreateLocalPersonBody body) {
  return run_people_service(std::move(app), std::move(body), &person_steps::create_local_person);
}

runtime::awaitable<Outcome<people::Individual>> update_local_person(core::AppHandle app,
                                                                    people::UpdateLocalPersonBody body) {
  return run_people_service(std::move(app), std::move(body), &person_steps::update_local_person);
}

runtime::awaitable<Outcome<people::Individual>> soft_delete_person(core::AppHandle app, people::PersonUuidBody body) {
  return run_people_service(std::move(app), std::move(body), &person_steps::soft_delete_person);
}

runtime::awaitable<Outcome<people::Individual>> restore_person(core::AppHandle app, people::PersonUuidBody body) {
  return run_people_service(std::move(app), std::move(body), &person_steps::restore_person);
}

runtime::awaitable<Outcome<people::PersonHardDeleteResult>> hard_delete_person(core::AppHandle app,
                                                                               people::PersonUuidBody body) {
  return run_people_service(std::move(app), std::move(body), &person_steps::hard_delete_person);
}

// A people-service read on the blocking pool: its value, or the error's object.
runtime::awaitable<Outcome<people::PersonDeletePreview>> preview_person_delete(core::AppHandle app,
                                                                               people::PersonUuidBody body) {
  auto pool = core::held_pool(*app.state);
  if (!pool) co_return std::unexpected(people_error_reply(people::PeopleErrorKind::internal_error));
  auto job = run_on(std::move(*pool), bound(std::move(body), &person_steps::preview_person_delete), people_error_reply);
  co_return co_await std::move(job);
}

runtime::awaitable<Outcome<people::Individual>> prepare_local_person_merge(core::AppHandle app,
                                                                           merge::PrepareLocalPersonMergeBody body) {
  return run_people_service(std::move(app), std::move(body), &person_steps::prepare_local_person_merge);
}

runtime::awaitable<Outcome<std::uint64_t>> sync_all_individuals(core::AppHandle app, NoArgs) {
  auto client = core::held_api_client(*app.state);
  if (!client) co_return std::unexpected(CommandError(std::move(client.error())));
  auto pool = core::held_pool(*app.state);
  if (!pool) co_return std::unexpected(CommandError(std::move(pool.error())));
  IndividualsSyncOutlets outlets;
  outlets.synced = [app](std::uint64_t total) { core::emit_app_event(app, core::event::IndividualsSynced{total}); };
  outlets.merged = [app, pool = *pool](zuv::PersonServices services) -> runtime::awaitable<void> {
    return merged_after_sync(app, pool, std::move(services));
  };
  outlets.audit = [state = app.state](AuditNote note) {
    core::record_local_audit(*state, note.action, std::move(note.data));
  };
  auto run = run_individuals_sync(std::move(*client), std::move(*pool), app.clock, std::move(outlets));
  auto synced = co_await std::move(run);
  if (!synced) co_return std::unexpected(CommandError(std::move(synced.error())));
  co_return *synced;
}

constexpr CommandEntry kPeopleCommands[] = {
    declared_on_pool<ListIndividuals, &list_individuals_text>(),
    declared_on_pool<ListEducators, &people::mobile_educator_list>(),
    declared_on_pool<GetDbStats, &people::db_stats>(),
    declared_on_pool<GetIndividualContact, &person_steps::individual_contact>(),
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
