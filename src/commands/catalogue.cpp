#include "commands/catalogue.hpp"

#include "commands/declare.hpp"
#include "commands/pool_job.hpp"
#include "core/app.hpp"
#include "db/pool.hpp"
#include "db/queries/catalog.hpp"
#include "db/queries/error.hpp"
#include "plans/lesson_kind_records.hpp"
#include "plans/lesson_kinds.hpp"
#include "plans/recompute.hpp"
#include "plans/service_records.hpp"
#include "plans/services.hpp"
#include "runtime/runtime.hpp"
#include "wire/json.hpp"

namespace quorel::commands {

namespace {

nlohmann::json catalogue_text_or_null(const std::optional<std::string>& v) { return v ? nlohmann::json(*v) : nlohmann::json(); }

// A catalogue change as its declaration's follow-up takes it: the audit entry, no day of its own.
template <class T>
Changed<T> catalogue_changed(T value, std::string action, nlohmann::json data) {
  return Changed<T>{std::move(value), {}, AuditNote{std::move(action), std::move(data)}};
}
Changed<void> catalogue_changed(std::string action, nlohmann::json data) {
  return Changed<void>{{}, AuditNote{std::move(action), std::move(data)}};
}

// A delete by id: `job` removes the row (or refuses).
using DeleteJob = std::expected<void, std::string> (*)(db::Pool&, std::int64_t);
runtime::awaitable<Outcome<Changed<void>>> delete_catalogue_row(core::AppHandle app, std::int64_t id, std::string action,
                                                               DeleteJob job) {
  auto pool = core::held_pool(*app.state);
  if (!pool) co_return std::unexpected(CommandError(std::move(pool.error())));
  auto done_job = run_on(*pool, [id, job](db::Pool& p) { return job(p, id); });
  auto done = co_await std::move(done_job);
  if (!done) co_return std::unexpected(std::move(done.error()));
  co_return catalogue_changed(std::move(action), nlohmann::json{{"id", id}});
}

// A catalogue list: the rows read, or the query's error in the database's wording.
template <class Row>
runtime::awaitable<Outcome<std::vector<Row>>> catalogue_list(core::AppHandle app, db::Result<std::vector<Row>> (*select)(db::Pool&)) {
  auto pool = core::held_pool(*app.state);
  if (!pool) co_return std::unexpected(CommandError(std::move(pool.error())));
  auto rows_job = run_on(*pool, [select](db::Pool& p) -> std::expected<std::vector<Row>, std::string> {
    auto rows = select(p);
    if (!rows) return std::unexpected(db::DbError::query(rows.error()).to_string());
    return std::move(*rows);
  });
  co_return co_await std::move(rows_job);
}

runtime::awaitable<Outcome<std::vector<db::Service>>> list_services(core::AppHandle app, NoArgs) {
  return catalogue_list<db::Service>(std::move(app), db::select_services);
}

runtime::awaitable<Outcome<Changed<std::int64_t>>> create_service(core::AppHandle app, plans::CreateServiceBody body) {
  auto pool = core::held_pool(*app.state);
  if (!pool) co_return std::unexpected(CommandError(std::move(pool.error())));
  auto id_job = run_on(*pool, [body](db::Pool& p) { return plans::create_service(p, body); });
  auto id = co_await std::move(id_job);
  if (!id) co_return std::unexpected(std::move(id.error()));
  co_return catalogue_changed(*id, "service.create",
                              nlohmann::json{{"id", *id}, {"name", body.name}, {"color", catalogue_text_or_null(body.color)}});
}

runtime::awaitable<Outcome<Changed<void>>> update_service(core::AppHandle app, plans::UpdateServiceBody body) {
  auto pool = core::held_pool(*app.state);
  if (!pool) co_return std::unexpected(CommandError(std::move(pool.error())));
  auto done_job = run_on(*pool, [body](db::Pool& p) { return plans::update_service(p, body); });
  auto done = co_await std::move(done_job);
  if (!done) co_return std::unexpected(std::move(done.error()));
  co_return catalogue_changed("service.update", nlohmann::json{{"id", body.id},
                                                                {"name", body.name},
                                                                {"color", catalogue_text_or_null(body.color)},
                                                                {"active", body.active}});
}

runtime::awaitable<Outcome<Changed<void>>> delete_service(core::AppHandle app, plans::DeleteServiceBody body) {
  return delete_catalogue_row(std::move(app), body.id, "service.delete",
                              [](db::Pool& p, std::int64_t id) -> std::expected<void, std::string> {
                                auto deleted = plans::delete_service_if_unused(p, id);
                                if (!deleted) return std::unexpected(deleted.error());
                                if (!*deleted) return std::unexpected(std::string("service_in_use"));
                                return {};
                              });
}

runtime::awaitable<Outcome<std::vector<db::LessonKind>>> list_lesson_kinds(core::AppHandle app, NoArgs) {
  return catalogue_list<db::LessonKind>(std::move(app), db::select_lesson_kinds);
}

runtime::awaitable<Outcome<Changed<std::int64_t>>> create_lesson_kind(core::AppHandle app,
                                                                     plans::CreateLessonKindBody body) {
  auto pool = core::held_pool(*app.state);
  if (!pool) co_return std::unexpected(CommandError(std::move(pool.error())));
  auto id_job = run_on(*pool, [body](db::Pool& p) { return plans::create_lesson_kind(p, body); });
  auto id = co_await std::move(id_job);
  if (!id) co_return std::unexpected(std::move(id.error()));
  co_return catalogue_changed(*id, "lesson_kind.create", plans::lesson_kind_audit_data(*id, body));
}

runtime::awaitable<Outcome<Changed<void>>> update_lesson_kind(core::AppHandle app, plans::UpdateLessonKindBody body) {
  auto pool = core::held_pool(*app.state);
  if (!pool) co_return std::unexpected(CommandError(std::move(pool.error())));
  auto changed_job = run_on(*pool, [body](db::Pool& p) { return plans::update_lesson_kind(p, body); });
  auto changed = co_await std::move(changed_job);
  if (!changed) co_return std::unexpected(std::move(changed.error()));
  // A changed camera check, flexibility or activity changes how today computes: the worker
  // computes the day again.
  if (*changed) {
    const auto now = app.clock ? app.clock->system_now() : std::chrono::system_clock::now();
    plans::recompute_day_of_timestamp(*app.state->auto_compute, plans::kind_change_recompute_time(now));
  }
  co_return catalogue_changed("lesson_kind.update", plans::lesson_kind_audit_data(body));
}

runtime::awaitable<Outcome<Changed<void>>> delete_lesson_kind(core::AppHandle app, plans::DeleteLessonKindBody body) {
  return delete_catalogue_row(std::move(app), body.id, "lesson_kind.delete", plans::delete_lesson_kind_if_unused);
}

constexpr CommandEntry kCatalogueCommands[] = {
    declared<ListServices, list_services>(),
    declared<CreateService, create_service>(),
    declared<UpdateService, update_service>(),
    declared<DeleteService, delete_service>(),
    declared<ListLessonKinds, list_lesson_kinds>(),
    declared<CreateLessonKind, create_lesson_kind>(),
    declared<UpdateLessonKind, update_lesson_kind>(),
    declared<DeleteLessonKind, delete_lesson_kind>(),
};

}  // namespace

std::span<const CommandEntry> catalogue_commands() { return kCatalogueCommands; }

}  // namespace quorel::commands
