#include "commands/catalogue.hpp"

#include "commands/pool_job.hpp"
#include "core/app.hpp"
#include "db/queries/catalog.hpp"
#include "db/queries/error.hpp"
#include "plans/lesson_kinds.hpp"
#include "plans/recompute.hpp"
#include "plans/services.hpp"
#include "runtime/runtime.hpp"
#include "wire/json.hpp"

namespace quorel::commands {

namespace {

nlohmann::json catalogue_text_or_null(const std::optional<std::string>& v) { return v ? nlohmann::json(*v) : nlohmann::json(); }

// The service arguments name, color and note, in this order.
struct ServiceArgs {
  std::string name;
  std::optional<std::string> color;
  std::optional<std::string> note;
};
std::expected<ServiceArgs, std::string> read_service_args(const wire::CommandArgs& a) {
  auto name = a.required<std::string>("name");
  if (!name) return std::unexpected(name.error());
  auto color = a.optional<std::string>("color");
  if (!color) return std::unexpected(color.error());
  auto note = a.optional<std::string>("note");
  if (!note) return std::unexpected(note.error());
  return ServiceArgs{std::move(*name), std::move(*color), std::move(*note)};
}

// The colours and the break of the kind commands, after their flags.
struct KindLooks {
  std::optional<std::string> color, on_time, incomplete, absent;
};
std::expected<KindLooks, std::string> read_kind_colors(const wire::CommandArgs& a) {
  KindLooks out;
  for (auto [key, field] : {std::pair{"color", &out.color}, std::pair{"colorOnTime", &out.on_time},
                            std::pair{"colorIncomplete", &out.incomplete}, std::pair{"colorAbsent", &out.absent}}) {
    auto v = a.optional<std::string>(key);
    if (!v) return std::unexpected(v.error());
    *field = std::move(*v);
  }
  return out;
}

// The lesson kind arguments: name, the two flags, the colours, on an update whether it is active,
// and the break, in this order.
struct KindArgs {
  std::string name;
  bool camera = false;
  bool flexible = false;
  KindLooks looks;
  bool active = false;
  std::optional<std::int64_t> break_minutes;
};
std::expected<KindArgs, std::string> read_kind_args(const wire::CommandArgs& a, bool with_active) {
  KindArgs out;
  auto name = a.required<std::string>("name");
  if (!name) return std::unexpected(name.error());
  out.name = std::move(*name);
  auto camera = a.required<bool>("cameraCheck");
  if (!camera) return std::unexpected(camera.error());
  out.camera = *camera;
  auto flexible = a.required<bool>("flexible");
  if (!flexible) return std::unexpected(flexible.error());
  out.flexible = *flexible;
  auto looks = read_kind_colors(a);
  if (!looks) return std::unexpected(looks.error());
  out.looks = std::move(*looks);
  if (with_active) {
    auto active = a.required<bool>("active");
    if (!active) return std::unexpected(active.error());
    out.active = *active;
  }
  auto brk = a.optional<std::int64_t>("breakMinutes");
  if (!brk) return std::unexpected(brk.error());
  out.break_minutes = *brk;
  return out;
}

// What follows a catalogue change: the audit entry, then the plans' listeners told.
void catalogue_changed(const core::AppHandle& app, std::string_view action, nlohmann::json data) {
  core::record_local_audit(*app.state, action, std::move(data));
  core::emit_app_event(app, core::event::PlansUpdated{});
}

// A delete by id: `job` removes the row (or refuses), then the change is told.
using DeleteJob = std::expected<void, std::string> (*)(db::Pool&, std::int64_t);
runtime::awaitable<CommandReply> delete_catalogue_row(core::AppHandle app, nlohmann::json args, const char* command,
                                                      std::string_view action, DeleteJob job) {
  auto pool = core::held_pool(*app.state);
  if (!pool) co_return std::unexpected(pool.error());
  wire::CommandArgs a(command, args);
  auto id = a.required<std::int64_t>("id");
  if (!id) co_return std::unexpected(id.error());
  auto done_job = run_on(*pool, [id = *id, job](db::Pool& p) { return job(p, id); });
  auto done = co_await std::move(done_job);
  if (!done) co_return std::unexpected(done.error());
  catalogue_changed(app, action, nlohmann::json{{"id", *id}});
  co_return std::string("null");
}

}  // namespace

// A catalogue list: the rows read, or the query's error in the database's wording.
template <class Rows>
CommandReply catalogue_list(db::Result<Rows> rows, nlohmann::ordered_json (*map)(const Rows&)) {
  if (!rows) return std::unexpected(db::DbError::query(rows.error()).to_string());
  return map(*rows).dump();
}

runtime::awaitable<CommandReply> list_services_command(core::AppHandle app, nlohmann::json) {
  return answer_on_held_pool(*app.state, [](db::Pool& p) { return catalogue_list(db::select_services(p), db::map_services_for_list); });
}

runtime::awaitable<CommandReply> create_service_command(core::AppHandle app, nlohmann::json args) {
  auto pool = core::held_pool(*app.state);
  if (!pool) co_return std::unexpected(pool.error());
  wire::CommandArgs a("create_service", args);
  auto in = read_service_args(a);
  if (!in) co_return std::unexpected(in.error());
  plans::CreateServiceBody body{in->name, in->color, in->note};
  auto id_job = run_on(*pool, [body](db::Pool& p) { return plans::create_service(p, body); });
  auto id = co_await std::move(id_job);
  if (!id) co_return std::unexpected(id.error());
  catalogue_changed(app, "service.create",
                    nlohmann::json{{"id", *id}, {"name", in->name}, {"color", catalogue_text_or_null(in->color)}});
  co_return std::to_string(*id);
}

runtime::awaitable<CommandReply> update_service_command(core::AppHandle app, nlohmann::json args) {
  auto pool = core::held_pool(*app.state);
  if (!pool) co_return std::unexpected(pool.error());
  wire::CommandArgs a("update_service", args);
  auto id = a.required<std::int64_t>("id");
  if (!id) co_return std::unexpected(id.error());
  auto in = read_service_args(a);
  if (!in) co_return std::unexpected(in.error());
  auto active = a.required<bool>("active");
  if (!active) co_return std::unexpected(active.error());
  plans::UpdateServiceBody body{*id, in->name, in->color, in->note, *active};
  auto done_job = run_on(*pool, [body](db::Pool& p) { return plans::update_service(p, body); });
  auto done = co_await std::move(done_job);
  if (!done) co_return std::unexpected(done.error());
  catalogue_changed(
      app, "service.update",
      nlohmann::json{{"id", *id}, {"name", in->name}, {"color", catalogue_text_or_null(in->color)}, {"active", *active}});
  co_return std::string("null");
}

runtime::awaitable<CommandReply> delete_service_command(core::AppHandle app, nlohmann::json args) {
  return delete_catalogue_row(app, std::move(args), "delete_service", "service.delete",
                              [](db::Pool& p, std::int64_t id) -> std::expected<void, std::string> {
                                auto deleted = plans::delete_service_if_unused(p, id);
                                if (!deleted) return std::unexpected(deleted.error());
                                if (!*deleted) return std::unexpected(std::string("service_in_use"));
                                return {};
                              });
}

runtime::awaitable<CommandReply> list_lesson_kinds_command(core::AppHandle app, nlohmann::json) {
  return answer_on_held_pool(*app.state,
                             [](db::Pool& p) { return catalogue_list(db::select_lesson_kinds(p), db::map_lesson_kinds_for_list); });
}

runtime::awaitable<CommandReply> create_lesson_kind_command(core::AppHandle app, nlohmann::json args) {
  auto pool = core::held_pool(*app.state);
  if (!pool) co_return std::unexpected(pool.error());
  wire::CommandArgs a("create_lesson_kind", args);
  auto in = read_kind_args(a, false);
  if (!in) co_return std::unexpected(in.error());
  const auto& looks = in->looks;
  plans::CreateLessonKindBody body{in->name,         in->camera,    in->flexible,      looks.color, looks.on_time,
                                   looks.incomplete, looks.absent, in->break_minutes};
  auto id_job = run_on(*pool, [body](db::Pool& p) { return plans::create_lesson_kind(p, body); });
  auto id = co_await std::move(id_job);
  if (!id) co_return std::unexpected(id.error());
  catalogue_changed(app, "lesson_kind.create", plans::lesson_kind_audit_data(*id, body));
  co_return std::to_string(*id);
}

runtime::awaitable<CommandReply> update_lesson_kind_command(core::AppHandle app, nlohmann::json args) {
  auto pool = core::held_pool(*app.state);
  if (!pool) co_return std::unexpected(pool.error());
  wire::CommandArgs a("update_lesson_kind", args);
  auto id = a.required<std::int64_t>("id");
  if (!id) co_return std::unexpected(id.error());
  auto in = read_kind_args(a, true);
  if (!in) co_return std::unexpected(in.error());
  const auto& looks = in->looks;
  plans::UpdateLessonKindBody body{*id,          in->name,   in->camera, in->flexible,     looks.color,
                                   looks.on_time, looks.incomplete, looks.absent, in->active, in->break_minutes};
  auto changed_job = run_on(*pool, [body](db::Pool& p) { return plans::update_lesson_kind(p, body); });
  auto changed = co_await std::move(changed_job);
  if (!changed) co_return std::unexpected(changed.error());
  core::record_local_audit(*app.state, "lesson_kind.update", plans::lesson_kind_audit_data(body));
  if (*changed) {
    const auto now = app.clock ? app.clock->system_now() : std::chrono::system_clock::now();
    plans::recompute_day_of_timestamp(*app.state->auto_compute, plans::kind_change_recompute_time(now));
  }
  auto notify = core::notify_plans_changed(app);
  co_await std::move(notify);
  co_return std::string("null");
}

runtime::awaitable<CommandReply> delete_lesson_kind_command(core::AppHandle app, nlohmann::json args) {
  return delete_catalogue_row(app, std::move(args), "delete_lesson_kind", "lesson_kind.delete",
                              plans::delete_lesson_kind_if_unused);
}

}  // namespace quorel::commands
