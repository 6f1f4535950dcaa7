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

// A change's step on the held pool, on the blocking pool.
template <class T, class Body>
runtime::awaitable<Outcome<Changed<T>>> catalogue_step(core::AppHandle app, Body body,
                                                      std::expected<Changed<T>, std::string> (*step)(db::Pool&,
                                                                                                     const Body&)) {
  auto pool = core::held_pool(*app.state);
  if (!pool) co_return std::unexpected(CommandError(std::move(pool.error())));
  auto job = run_on(*pool, [b = std::move(body), step](db::Pool& p) { return step(p, b); });
  co_return co_await std::move(job);
}

runtime::awaitable<Outcome<Changed<std::int64_t>>> create_service(core::AppHandle app, plans::CreateServiceBody body) {
  return catalogue_step<std::int64_t>(std::move(app), std::move(body), &catalogue_steps::create_service);
}

runtime::awaitable<Outcome<Changed<void>>> update_service(core::AppHandle app, plans::UpdateServiceBody body) {
  return catalogue_step<void>(std::move(app), std::move(body), &catalogue_steps::update_service);
}

runtime::awaitable<Outcome<Changed<void>>> delete_service(core::AppHandle app, plans::DeleteServiceBody body) {
  return catalogue_step<void>(std::move(app), std::move(body), &catalogue_steps::delete_service);
}

runtime::awaitable<Outcome<Changed<std::int64_t>>> create_lesson_kind(core::AppHandle app,
                                                                     plans::CreateLessonKindBody body) {
  return catalogue_step<std::int64_t>(std::move(app), std::move(body), &catalogue_steps::create_lesson_kind);
}

runtime::awaitable<Outcome<Changed<void>>> update_lesson_kind(core::AppHandle app, plans::UpdateLessonKindBody body) {
  auto updating = catalogue_step<bool>(app, std::move(body), &catalogue_steps::update_lesson_kind);
  auto done = co_await std::move(updating);
  if (!done) co_return std::unexpected(std::move(done.error()));
  // Today computes otherwise: the worker computes the day again.
  if (done->value) {
    const auto now = app.clock ? app.clock->system_now() : std::chrono::system_clock::now();
    plans::recompute_day_of_timestamp(*app.state->auto_compute, plans::kind_change_recompute_time(now));
  }
  co_return Changed<void>{std::move(done->days), std::move(done->audit)};
}

runtime::awaitable<Outcome<Changed<void>>> delete_lesson_kind(core::AppHandle app, plans::DeleteLessonKindBody body) {
  return catalogue_step<void>(std::move(app), std::move(body), &catalogue_steps::delete_lesson_kind);
}

constexpr CommandEntry kCatalogueCommands[] = {
    declared_on_pool<ListServices, &catalogue_steps::services>(),
    declared<CreateService, create_service>(),
    declared<UpdateService, update_service>(),
    declared<DeleteService, delete_service>(),
    declared_on_pool<ListLessonKinds, &catalogue_steps::lesson_kinds>(),
    declared<CreateLessonKind, create_lesson_kind>(),
    declared<UpdateLessonKind, update_lesson_kind>(),
    declared<DeleteLessonKind, delete_lesson_kind>(),
};

}  // namespace

namespace catalogue_steps {

std::expected<Changed<std::int64_t>, std::string> create_service(db::Pool& pool, const plans::CreateServiceBody& body) {
  auto id = plans::create_service(pool, body);
  if (!id) return std::unexpected(std::move(id.error()));
  return catalogue_changed(*id, "service.create",
                           nlohmann::json{{"id", *id}, {"name", body.name}, {"color", catalogue_text_or_null(body.color)}});
}

std::expected<Changed<void>, std::string> update_service(db::Pool& pool, const plans::UpdateServiceBody& body) {
  if (auto done = plans::update_service(pool, body); !done) return std::unexpected(std::move(done.error()));
  return catalogue_changed("service.update", nlohmann::json{{"id", body.id},
                                                            {"name", body.name},
                                                            {"color", catalogue_text_or_null(body.color)},
                                                            {"active", body.active}});
}

std::expected<Changed<void>, std::string> delete_service(db::Pool& pool, const plans::DeleteServiceBody& body) {
  auto deleted = plans::delete_service_if_unused(pool, body.id);
  if (!deleted) return std::unexpected(std::move(deleted.error()));
  if (!*deleted) return std::unexpected(std::string("service_in_use"));
  return catalogue_changed("service.delete", nlohmann::json{{"id", body.id}});
}

std::expected<std::vector<db::Service>, db::DbError> services(db::Pool& pool) {
  auto services = db::select_services(pool);
  if (!services) return std::unexpected(db::DbError::query(std::move(services.error())));
  return std::move(*services);
}

std::expected<std::vector<db::LessonKind>, db::DbError> lesson_kinds(db::Pool& pool) {
  auto kinds = db::select_lesson_kinds(pool);
  if (!kinds) return std::unexpected(db::DbError::query(std::move(kinds.error())));
  return std::move(*kinds);
}

std::expected<Changed<std::int64_t>, std::string> create_lesson_kind(db::Pool& pool,
                                                                    const plans::CreateLessonKindBody& body) {
  auto id = plans::create_lesson_kind(pool, body);
  if (!id) return std::unexpected(std::move(id.error()));
  return catalogue_changed(*id, "lesson_kind.create", plans::lesson_kind_audit_data(*id, body));
}

std::expected<Changed<bool>, std::string> update_lesson_kind(db::Pool& pool, const plans::UpdateLessonKindBody& body) {
  auto changed = plans::update_lesson_kind(pool, body);
  if (!changed) return std::unexpected(std::move(changed.error()));
  return catalogue_changed(*changed, "lesson_kind.update", plans::lesson_kind_audit_data(body));
}

std::expected<Changed<void>, std::string> delete_lesson_kind(db::Pool& pool, const plans::DeleteLessonKindBody& body) {
  if (auto done = plans::delete_lesson_kind_if_unused(pool, body.id); !done) {
    return std::unexpected(std::move(done.error()));
  }
  return catalogue_changed("lesson_kind.delete", nlohmann::json{{"id", body.id}});
}

}  // namespace catalogue_steps

std::span<const CommandEntry> catalogue_commands() { return kCatalogueCommands; }

}  // namespace quorel::commands
