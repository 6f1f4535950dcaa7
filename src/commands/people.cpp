#include "commands/people.hpp"

#include "commands/pool_job.hpp"
#include "core/merge_follow_up.hpp"
#include "db/pool.hpp"
#include "log/log.hpp"
#include "merge/decisions.hpp"
#include "people/deletion.hpp"
#include "people/local.hpp"
#include "people/person.hpp"
#include "people/writes.hpp"
#include "runtime/runtime.hpp"
#include "wire/json.hpp"
#include "zuv/individuals_sync.hpp"

namespace quorel::commands {

namespace {

constexpr std::string_view kNullReply = "null";

// A single-person write on the blocking pool; after its commit the audit record, then null.
template <class F>
runtime::awaitable<CommandReply> run_person_write(core::AppHandle app, F write) {
  auto pool = core::held_pool(*app.state);
  if (!pool) co_return std::unexpected(pool.error());
  auto done_job = run_on(std::move(*pool), std::move(write));
  auto done = co_await std::move(done_job);
  if (!done) co_return std::unexpected(std::move(done.error()));
  core::record_local_audit(*app.state, done->event, std::move(done->data));
  co_return std::string(kNullReply);
}

// A plain read on the blocking pool, its result written as the answer.
template <class F>
runtime::awaitable<CommandReply> run_people_read(const core::AppHandle& app, F read) {
  return answer_on_held_pool(*app.state, [read = std::move(read)](db::Pool& pool) { return written(read(pool)); });
}

template <class T>
using Arg = std::expected<T, std::string>;

// A people-service operation on the blocking pool; after its commit the audit record made from
// its result, individuals_synced (when `raise_synced`), the awaited candidate refresh, and the
// result as the answer. A failure answers the error's object; nothing follows it.
template <class F, class Audit>
runtime::awaitable<CommandReply> run_people_service(core::AppHandle app, F op, Audit audit, bool raise_synced) {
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
  co_return wire::write(*done);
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

runtime::awaitable<CommandReply> list_individuals_command(core::AppHandle app, nlohmann::json) {
  // Written row by row as it is read: the whole table may be large.
  return answer_on_held_pool(*app.state, [](db::Pool& pool) -> CommandReply {
    auto listed = people::list_individuals_json(pool);
    if (!listed) return std::unexpected(std::move(listed.error()));
    return std::move(*listed);
  });
}

runtime::awaitable<CommandReply> list_educators_command(core::AppHandle app, nlohmann::json) {
  auto read = [](db::Pool& pool) { return people::mobile_educator_list(pool); };
  return run_people_read(app, std::move(read));
}

runtime::awaitable<CommandReply> get_db_stats_command(core::AppHandle app, nlohmann::json) {
  auto read = [](db::Pool& pool) { return people::db_stats(pool); };
  return run_people_read(app, std::move(read));
}

runtime::awaitable<CommandReply> get_individual_contact_command(core::AppHandle app, nlohmann::json args) {
  wire::CommandArgs a("get_individual_contact", args);
  auto uuid = a.required<std::string>("uuid");
  if (!uuid) return refuse(uuid.error());
  auto read = [uuid = std::move(*uuid)](db::Pool& pool) { return people::get_individual_contact(pool, uuid); };
  return run_people_read(app, std::move(read));
}

runtime::awaitable<CommandReply> set_individual_contact_command(core::AppHandle app, nlohmann::json args) {
  wire::CommandArgs a("set_individual_contact", args);
  auto uuid = a.required<std::string>("uuid");
  if (!uuid) co_return std::unexpected(uuid.error());
  auto phone = a.optional<std::string>("phone");
  if (!phone) co_return std::unexpected(phone.error());
  auto write = [uuid = std::move(*uuid), phone = std::move(*phone)](db::Pool& pool) {
    return people::set_individual_contact(pool, uuid, phone);
  };
  auto run = run_person_write(std::move(app), std::move(write));
  co_return co_await std::move(run);
}

std::expected<db::StudentServicePick, std::string> read_service_pick(const wire::CommandArgs& a) {
  db::StudentServicePick pick;
  auto service_id = a.optional<std::int64_t>("serviceId");
  if (!service_id) return std::unexpected(service_id.error());
  pick.service_id = *service_id;
  auto note = a.optional<std::string>("serviceNote");
  if (!note) return std::unexpected(note.error());
  pick.note = std::move(*note);
  auto mode = a.optional<db::ReturnServiceMode>("returnServiceMode");
  if (!mode) return std::unexpected(mode.error());
  pick.return_service_mode = mode->value_or(db::ReturnServiceMode::same);
  auto return_id = a.optional<std::int64_t>("returnServiceId");
  if (!return_id) return std::unexpected(return_id.error());
  pick.return_service_id = *return_id;
  auto return_note = a.optional<std::string>("returnNote");
  if (!return_note) return std::unexpected(return_note.error());
  pick.return_note = std::move(*return_note);
  return pick;
}

runtime::awaitable<CommandReply> set_individual_service_command(core::AppHandle app, nlohmann::json args) {
  wire::CommandArgs a("set_individual_service", args);
  auto uuid = a.required<std::string>("uuid");
  if (!uuid) co_return std::unexpected(uuid.error());
  auto read = read_service_pick(a);
  if (!read) co_return std::unexpected(read.error());
  people::StudentServicePick pick = std::move(*read);
  auto write = [uuid = std::move(*uuid), pick = std::move(pick)](db::Pool& pool) {
    return people::set_individual_service(pool, uuid, pick);
  };
  auto run = run_person_write(std::move(app), std::move(write));
  co_return co_await std::move(run);
}

runtime::awaitable<CommandReply> set_educator_sort_order_command(core::AppHandle app, nlohmann::json args) {
  wire::CommandArgs a("set_educator_sort_order", args);
  auto ordered = a.required<std::vector<std::string>>("orderedUuids");
  if (!ordered) co_return std::unexpected(ordered.error());
  auto write = [ordered = std::move(*ordered)](db::Pool& pool) { return people::set_educator_sort_order(pool, ordered); };
  auto run = run_person_write(std::move(app), std::move(write));
  co_return co_await std::move(run);
}

runtime::awaitable<CommandReply> set_individual_show_in_planning_command(core::AppHandle app, nlohmann::json args) {
  wire::CommandArgs a("set_individual_show_in_planning", args);
  auto uuid = a.required<std::string>("uuid");
  if (!uuid) co_return std::unexpected(uuid.error());
  auto value = a.required<bool>("value");
  if (!value) co_return std::unexpected(value.error());
  auto write = [uuid = std::move(*uuid), value = *value](db::Pool& pool) {
    return people::set_individual_show_in_planning(pool, uuid, value);
  };
  auto run = run_person_write(std::move(app), std::move(write));
  co_return co_await std::move(run);
}

runtime::awaitable<CommandReply> set_individual_visible_weekdays_command(core::AppHandle app, nlohmann::json args) {
  wire::CommandArgs a("set_individual_visible_weekdays", args);
  auto uuid = a.required<std::string>("uuid");
  if (!uuid) co_return std::unexpected(uuid.error());
  auto mask = a.required<std::int32_t>("mask");
  if (!mask) co_return std::unexpected(mask.error());
  auto write = [uuid = std::move(*uuid), mask = *mask](db::Pool& pool) {
    return people::set_individual_visible_weekdays(pool, uuid, mask);
  };
  auto run = run_person_write(std::move(app), std::move(write));
  co_return co_await std::move(run);
}

runtime::awaitable<CommandReply> set_individual_default_lesson_kind_command(core::AppHandle app, nlohmann::json args) {
  wire::CommandArgs a("set_individual_default_lesson_kind", args);
  auto uuid = a.required<std::string>("uuid");
  if (!uuid) co_return std::unexpected(uuid.error());
  auto kind = a.optional<std::int64_t>("kindId");
  if (!kind) co_return std::unexpected(kind.error());
  auto write = [uuid = std::move(*uuid), kind = *kind](db::Pool& pool) {
    return people::set_individual_default_lesson_kind(pool, uuid, kind);
  };
  auto run = run_person_write(std::move(app), std::move(write));
  co_return co_await std::move(run);
}

runtime::awaitable<CommandReply> create_local_person_command(core::AppHandle app, nlohmann::json args) {
  wire::CommandArgs a("create_local_person", args);
  auto input = a.required<people::CreateLocalPersonInput>("input");
  if (!input) co_return std::unexpected(input.error());
  auto op = [input = std::move(*input)](db::Pool& pool) { return people::create_local_person_tx(pool, input); };
  auto run = run_people_service(std::move(app), std::move(op), local_person_audit("person.local_create"), true);
  co_return co_await std::move(run);
}

runtime::awaitable<CommandReply> update_local_person_command(core::AppHandle app, nlohmann::json args) {
  wire::CommandArgs a("update_local_person", args);
  auto input = a.required<people::UpdateLocalPersonInput>("input");
  if (!input) co_return std::unexpected(input.error());
  auto op = [input = std::move(*input)](db::Pool& pool) { return people::update_local_person_tx(pool, input); };
  auto run = run_people_service(std::move(app), std::move(op), local_person_audit("person.local_update"), true);
  co_return co_await std::move(run);
}

namespace {

// A command whose one argument is the person's uuid.
template <class Op, class Audit>
runtime::awaitable<CommandReply> run_uuid_command(core::AppHandle app, nlohmann::json args, std::string_view name,
                                                  Op op, Audit audit) {
  wire::CommandArgs a(name, args);
  auto uuid = a.required<std::string>("uuid");
  if (!uuid) co_return std::unexpected(uuid.error());
  auto bound = [uuid = std::move(*uuid), op = std::move(op)](db::Pool& pool) { return op(pool, uuid); };
  auto run = run_people_service(std::move(app), std::move(bound), std::move(audit), true);
  co_return co_await std::move(run);
}

}  // namespace

runtime::awaitable<CommandReply> soft_delete_person_command(core::AppHandle app, nlohmann::json args) {
  auto run = run_uuid_command(std::move(app), std::move(args), "soft_delete_person",
                              [](db::Pool& pool, const std::string& uuid) { return people::soft_delete_person(pool, uuid); },
                              lifecycle_audit("person.soft_delete"));
  co_return co_await std::move(run);
}

runtime::awaitable<CommandReply> restore_person_command(core::AppHandle app, nlohmann::json args) {
  auto run = run_uuid_command(std::move(app), std::move(args), "restore_person",
                              [](db::Pool& pool, const std::string& uuid) { return people::restore_person(pool, uuid); },
                              lifecycle_audit("person.restore"));
  co_return co_await std::move(run);
}

runtime::awaitable<CommandReply> hard_delete_person_command(core::AppHandle app, nlohmann::json args) {
  auto audit = [](const people::PersonHardDeleteResult& r) {
    return std::pair<std::string, nlohmann::json>(
        "person.hard_delete", nlohmann::json{{"blockers", 0}, {"source", source_text(r.source)}, {"uuid", r.uuid}});
  };
  auto run = run_uuid_command(std::move(app), std::move(args), "hard_delete_person",
                              [](db::Pool& pool, const std::string& uuid) { return people::hard_delete_person(pool, uuid); },
                              audit);
  co_return co_await std::move(run);
}

runtime::awaitable<CommandReply> preview_person_delete_command(core::AppHandle app, nlohmann::json args) {
  wire::CommandArgs a("preview_person_delete", args);
  auto uuid = a.required<std::string>("uuid");
  if (!uuid) co_return std::unexpected(uuid.error());
  auto pool = core::held_pool(*app.state);
  if (!pool) co_return std::unexpected(people_error_reply(people::PeopleErrorKind::internal_error));
  auto job = [pool = *pool, uuid = std::move(*uuid)] { return people::preview_person_delete(*pool, uuid); };
  auto got = co_await runtime::spawn_blocking(std::move(job));
  if (!got) co_return std::unexpected(people_error_reply(got.error()));
  co_return wire::write(*got);
}

runtime::awaitable<CommandReply> prepare_local_person_merge_command(core::AppHandle app, nlohmann::json args) {
  wire::CommandArgs a("prepare_local_person_merge", args);
  auto input = a.required<people::UpdateLocalPersonInput>("input");
  if (!input) co_return std::unexpected(input.error());
  auto target = a.required<std::string>("targetUuid");
  if (!target) co_return std::unexpected(target.error());
  auto op = [input = std::move(*input), target = *target](db::Pool& pool) {
    return merge::prepare_local_person_merge(pool, input, target);
  };
  auto audit = [target = *target](const people::Individual& p) {
    return std::pair<std::string, nlohmann::json>("person.local_merge_proposal",
                                                  nlohmann::json{{"source_uuid", p.uuid}, {"target_uuid", target}});
  };
  auto run = run_people_service(std::move(app), std::move(op), audit, true);
  co_return co_await std::move(run);
}

runtime::awaitable<CommandReply> sync_all_individuals_command(core::AppHandle app, nlohmann::json) {
  auto client = core::held_api_client(*app.state);
  if (!client) co_return std::unexpected(client.error());
  auto pool = core::held_pool(*app.state);
  if (!pool) co_return std::unexpected(pool.error());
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
  co_return std::to_string(*synced);
}

namespace {

// A Zuv profile correction: the guarded write, its audit, then the awaited candidate refresh.
template <class Write>
runtime::awaitable<CommandReply> run_profile_write(core::AppHandle app, nlohmann::json args, std::string_view name,
                                                   std::string_view name_key, std::string_view tc_key, Write write) {
  wire::CommandArgs a(name, args);
  auto uuid = a.required<std::string>("uuid");
  if (!uuid) co_return std::unexpected(uuid.error());
  auto first = a.optional<std::string>(name_key);
  if (!first) co_return std::unexpected(first.error());
  auto second = a.optional<std::string>(tc_key);
  if (!second) co_return std::unexpected(second.error());
  auto pool = core::held_pool(*app.state);
  if (!pool) co_return std::unexpected(pool.error());
  auto job = [pool = *pool, uuid = std::move(*uuid), n = std::move(*first), t = std::move(*second), write] {
    return write(*pool, uuid, n, t);
  };
  auto done = co_await runtime::spawn_blocking(std::move(job));
  if (!done) co_return std::unexpected(std::move(done.error()));
  core::record_local_audit(*app.state, done->event, std::move(done->data));
  auto refresh = refresh_merge_candidates_after_command(app, *pool);
  co_await std::move(refresh);
  co_return std::string(kNullReply);
}

}  // namespace

runtime::awaitable<CommandReply> set_person_masked_overrides_command(core::AppHandle app, nlohmann::json args) {
  auto run = run_profile_write(std::move(app), std::move(args), "set_person_masked_overrides", "nameOverride",
                               "tcOverride", &people::set_person_masked_overrides);
  co_return co_await std::move(run);
}

runtime::awaitable<CommandReply> set_person_manual_command(core::AppHandle app, nlohmann::json args) {
  auto run = run_profile_write(std::move(app), std::move(args), "set_person_manual", "plainName", "plainTc",
                               &people::set_person_manual);
  co_return co_await std::move(run);
}

}  // namespace quorel::commands
