#include "commands/mobile.hpp"

#include "commands/pool_job.hpp"
#include "accounts/users.hpp"
#include "cloud/endpoints.hpp"
#include "commands/mobile_runtime.hpp"
#include "commands/plans.hpp"
#include "log/log.hpp"
#include "commands/setup.hpp"
#include "db/pool.hpp"
#include "db/queries/row.hpp"
#include "db/queries/settings_rows.hpp"
#include "mobile/link.hpp"
#include "mobile/server_key.hpp"
#include "net/http_client.hpp"
#include "people/person.hpp"
#include "core/app.hpp"
#include "core/events.hpp"
#include "core/state.hpp"
#include "mobile/records.hpp"
#include "runtime/runtime.hpp"
#include "wire/json.hpp"

#include <vector>

namespace quorel::commands {

namespace {

mobile::MobileUserView mobile_user_view(const accounts::UserRow& row) {
  return {row.id,          row.username,   row.display_name, row.mobile_role, row.scoped_educator_uuid,
          row.can_start_early, row.flow_scope, row.name_display};
}

const std::string& mobile_commands_target() {
  static const std::string t = log::target("commands::mobile");
  return t;
}

// Registration and its audit; `mobile_enable` and `mobile_rotate_pin` differ only in the event.
runtime::awaitable<CommandReply> register_link_command(core::AppHandle app, std::string_view audit_event) {
  auto pool = core::held_pool(*app.state);
  if (!pool) co_return std::unexpected(pool.error());
  auto master = app.state->master_key->get();
  if (!master) co_return std::unexpected(std::string("master_key_unavailable"));
  auto registering = run_mobile_registration(*pool, *master, app);
  auto info = co_await std::move(registering);
  if (!info) co_return std::unexpected(info.error());
  core::record_local_audit(*app.state, audit_event, nlohmann::json::object());
  co_return wire::write(*info);
}

}  // namespace

runtime::awaitable<std::expected<mobile::MobileProvisioningInfo, std::string>> run_mobile_registration(
    std::shared_ptr<db::Pool> pool, config::Key32 master_key, std::optional<core::AppHandle> app) {
  auto signing_key = setup_context().signing_key;
  if (!signing_key) {
    co_return std::unexpected("worker_register_failed: http: service key: " + signing_key.error());
  }
  auto job = [p = pool, m = master_key, k = *signing_key, base = cloud::mobile_service_url()]()
      -> std::expected<mobile::MobileProvisioningInfo, std::string> {
    std::optional<net::HttpClient> http;
    try {
      http.emplace();
    } catch (const std::exception& e) {
      return std::unexpected("worker_register_failed: http: " + std::string(e.what()));
    }
    return mobile::register_mobile_link(base, *p, m, k, *http);
  };
  auto info = co_await runtime::spawn_blocking(std::move(job));
  if (!info) co_return std::unexpected(info.error());
  if (app) {
    // The link now holds a new access code: phones on the LAN with the old one are let go.
    app->state->mobile_link_changes->send(0);
    auto starting = start_mobile_runtime(*app);
    if (auto started = co_await std::move(starting); !started) {
      log::warn(mobile_commands_target(), "mobile runtime start after registration failed: " + started.error());
    }
  }
  co_return info;
}

runtime::awaitable<std::expected<void, std::string>> run_mobile_disable(std::shared_ptr<db::Pool> pool,
                                                                        std::optional<core::AppHandle> app) {
  if (app) {
    auto stopping = stop_presence_publisher(*app->state);
    co_await std::move(stopping);
  }
  // Lambdas are named before co_await: a temporary with captures inside the awaited expression
  // is destroyed twice by this compiler.
  auto unlink = [p = std::move(pool)] {
    return db::on_pool(*p, [](db::Connection& c) { return c.execute("DELETE FROM mobile_link WHERE id = 1"); });
  };
  auto deleted = co_await runtime::spawn_blocking(std::move(unlink));
  if (!deleted) co_return std::unexpected(deleted.error());
  // Phones already on the LAN are let go now, not when they next connect.
  if (app) app->state->mobile_link_changes->send(0);
  co_return std::expected<void, std::string>{};
}

runtime::awaitable<CommandReply> mobile_enable_command(core::AppHandle app, nlohmann::json) {
  return register_link_command(std::move(app), "mobile.enable");
}

runtime::awaitable<CommandReply> mobile_rotate_pin_command(core::AppHandle app, nlohmann::json) {
  return register_link_command(std::move(app), "mobile.rotate_pin");
}

runtime::awaitable<CommandReply> mobile_disable_command(core::AppHandle app, nlohmann::json) {
  auto pool = core::held_pool(*app.state);
  if (!pool) co_return std::unexpected(pool.error());
  auto disabling = run_mobile_disable(*pool, app);
  if (auto done = co_await std::move(disabling); !done) co_return std::unexpected(done.error());
  core::record_local_audit(*app.state, "mobile.disable", nlohmann::json::object());
  co_return std::string("null");
}

runtime::awaitable<CommandReply> get_mobile_provisioning_info_command(core::AppHandle app, nlohmann::json) {
  auto pool = core::held_pool(*app.state);
  if (!pool) return refuse(pool.error());
  auto master = app.state->master_key->get();
  if (!master) return refuse("master_key_unavailable");
  return answer_on(*pool, [m = *master](db::Pool& p) -> CommandReply {
    auto key = mobile::load_mobile_e2e_key(p, m);
    if (!key) return std::unexpected(key.error());
    auto link = db::select_mobile_link(p);
    if (!link) return std::unexpected(link.error());
    auto tenant = db::load_tenant(p);
    if (!tenant) return std::unexpected(tenant.error());
    return wire::write(mobile::build_mobile_provisioning(*link, key->public_key, *tenant));
  });
}

runtime::awaitable<CommandReply> get_educators_for_mobile_scope_command(core::AppHandle app, nlohmann::json) {
  return answer_on_held_pool(*app.state, [](db::Pool& p) -> CommandReply {
    auto rows = people::mobile_educator_list(p);
    if (!rows) return std::unexpected(rows.error());
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& r : *rows) list.push_back({{"uuid", r.uuid}, {"display_name", r.display_name}});
    return nlohmann::ordered_json{{"educators", std::move(list)}}.dump(-1, ' ', false,
                                                                      nlohmann::json::error_handler_t::replace);
  });
}

runtime::awaitable<CommandReply> mobile_user_list_command(core::AppHandle app, nlohmann::json) {
  return answer_on_held_pool(*app.state, [](db::Pool& p) -> CommandReply {
    auto rows = accounts::list_mobile_users(p);
    if (!rows) return std::unexpected(accounts::local_user_error_text(rows.error()));
    std::vector<mobile::MobileUserView> items;
    items.reserve(rows->size());
    for (const auto& r : *rows) items.push_back(mobile_user_view(r));
    return wire::write(items);
  });
}

runtime::awaitable<CommandReply> mobile_user_update_permissions_command(core::AppHandle app, nlohmann::json args) {
  wire::CommandArgs a("mobile_user_update_permissions", args);
  auto id = a.required<std::int64_t>("userId");
  if (!id) co_return std::unexpected(id.error());
  db::MobilePermissions p;
  auto role = a.required<std::string>("role");
  if (!role) co_return std::unexpected(role.error());
  p.role = std::move(*role);
  auto educator = a.optional<std::string>("scopedEducatorUuid");
  if (!educator) co_return std::unexpected(educator.error());
  p.scoped_educator_uuid = std::move(*educator);
  auto early = a.required<bool>("canStartEarly");
  if (!early) co_return std::unexpected(early.error());
  p.can_start_early = *early;
  auto flow = a.required<std::string>("flowScope");
  if (!flow) co_return std::unexpected(flow.error());
  p.flow_scope = std::move(*flow);
  auto names = a.required<std::string>("nameDisplay");
  if (!names) co_return std::unexpected(names.error());
  p.name_display = std::move(*names);

  auto pool = core::held_pool(*app.state);
  if (!pool) co_return std::unexpected(pool.error());
  auto update = run_on(
      *pool, [id = *id, p](db::Pool& pl) { return accounts::update_mobile_user_permissions(pl, id, p); },
      accounts::local_user_error_text);
  auto done = co_await std::move(update);
  if (!done) co_return std::unexpected(std::move(done.error()));
  core::record_local_audit(*app.state, "mobile.user_update_permissions",
                           nlohmann::ordered_json{{"id", *id},
                                                  {"role", p.role},
                                                  {"scoped_educator_uuid", p.scoped_educator_uuid
                                                                               ? nlohmann::json(*p.scoped_educator_uuid)
                                                                               : nlohmann::json(nullptr)},
                                                  {"can_start_early", p.can_start_early},
                                                  {"flow_scope", p.flow_scope},
                                                  {"name_display", p.name_display}});
  co_return std::string("null");
}

runtime::awaitable<CommandReply> mobile_user_reset_password_command(core::AppHandle app, nlohmann::json args) {
  wire::CommandArgs a("mobile_user_reset_password", args);
  auto id = a.required<std::int64_t>("userId");
  if (!id) co_return std::unexpected(id.error());
  auto password = a.required<std::string>("newPassword");
  if (!password) co_return std::unexpected(password.error());
  auto pool = core::held_pool(*app.state);
  if (!pool) co_return std::unexpected(pool.error());
  auto reset = run_on(
      *pool, [id = *id, pw = std::move(*password)](db::Pool& p) { return accounts::reset_mobile_user_password(p, id, pw); },
      accounts::local_user_error_text);
  auto done = co_await std::move(reset);
  if (!done) co_return std::unexpected(std::move(done.error()));
  core::record_local_audit(*app.state, "mobile.user_reset_password", nlohmann::json{{"id", *id}});
  co_return std::string("null");
}

runtime::awaitable<CommandReply> mobile_user_delete_command(core::AppHandle app, nlohmann::json args) {
  wire::CommandArgs a("mobile_user_delete", args);
  auto id = a.required<std::int64_t>("userId");
  if (!id) co_return std::unexpected(id.error());
  auto pool = core::held_pool(*app.state);
  if (!pool) co_return std::unexpected(pool.error());
  auto remove = run_on(
      *pool, [id = *id](db::Pool& p) { return accounts::delete_mobile_user(p, id); }, accounts::local_user_error_text);
  auto done = co_await std::move(remove);
  if (!done) co_return std::unexpected(std::move(done.error()));
  core::record_local_audit(*app.state, "mobile.user_delete", nlohmann::json{{"id", *id}});
  co_return std::string("null");
}

}  // namespace quorel::commands
