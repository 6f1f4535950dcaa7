#include "commands/mobile.hpp"

#include "commands/declare.hpp"

#include "accounts/records.hpp"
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
#include "util/utf8.hpp"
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

nlohmann::json scope_json(const std::optional<std::string>& uuid) {
  return uuid ? nlohmann::json(*uuid) : nlohmann::json(nullptr);
}

// An account step's outcome: the audit record, or the local-user error's wording.
std::expected<Changed<void>, std::string> account_changed(const accounts::UserResult<void>& done, std::string action,
                                                          nlohmann::json data) {
  if (!done) return std::unexpected(accounts::local_user_error_text(done.error()));
  return Changed<void>{{}, AuditNote{std::move(action), std::move(data)}};
}

// The registration with the audit record `action`; `mobile_enable` and `mobile_rotate_pin` differ
// only in it.
runtime::awaitable<std::expected<Changed<mobile::MobileProvisioningInfo>, std::string>> registered(
    std::shared_ptr<db::Pool> pool, config::Key32 master_key, std::optional<core::AppHandle> app, std::string action) {
  auto registering = run_mobile_registration(std::move(pool), master_key, std::move(app));
  auto info = co_await std::move(registering);
  if (!info) co_return std::unexpected(std::move(info.error()));
  co_return Changed<mobile::MobileProvisioningInfo>{std::move(*info), {},
                                                    AuditNote{std::move(action), nlohmann::json::object()}};
}

// A registration on the desktop: the held pool and the master key first.
runtime::awaitable<Outcome<Changed<mobile::MobileProvisioningInfo>>> register_link(
    core::AppHandle app,
    runtime::awaitable<std::expected<Changed<mobile::MobileProvisioningInfo>, std::string>> (*step)(
        std::shared_ptr<db::Pool>, config::Key32, std::optional<core::AppHandle>)) {
  auto pool = core::held_pool(*app.state);
  if (!pool) co_return std::unexpected(CommandError(pool.error()));
  auto master = app.state->master_key->get();
  if (!master) co_return std::unexpected(CommandError("master_key_unavailable"));
  auto registering = step(*pool, *master, app);
  auto done = co_await std::move(registering);
  if (!done) co_return std::unexpected(CommandError(std::move(done.error())));
  co_return std::move(*done);
}

// An account step on the held pool, on the blocking pool.
template <class T, class Body>
runtime::awaitable<Outcome<Changed<T>>> account_step(core::AppHandle app, Body body,
                                                    std::expected<Changed<T>, std::string> (*step)(db::Pool&, const Body&)) {
  auto pool = core::held_pool(*app.state);
  if (!pool) co_return std::unexpected(CommandError(pool.error()));
  auto job = run_on(*pool, [b = std::move(body), step](db::Pool& p) { return step(p, b); });
  co_return co_await std::move(job);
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

namespace {

runtime::awaitable<Outcome<Changed<mobile::MobileProvisioningInfo>>> mobile_enable(core::AppHandle app, NoArgs) {
  return register_link(std::move(app), &mobile_steps::enable);
}

runtime::awaitable<Outcome<Changed<mobile::MobileProvisioningInfo>>> mobile_rotate_pin(core::AppHandle app, NoArgs) {
  return register_link(std::move(app), &mobile_steps::rotate_pin);
}

runtime::awaitable<Outcome<Changed<void>>> mobile_disable(core::AppHandle app, NoArgs) {
  auto pool = core::held_pool(*app.state);
  if (!pool) co_return std::unexpected(CommandError(pool.error()));
  auto disabling = mobile_steps::disable(*pool, app);
  auto done = co_await std::move(disabling);
  if (!done) co_return std::unexpected(CommandError(std::move(done.error())));
  co_return std::move(*done);
}

runtime::awaitable<Outcome<Changed<std::int64_t>>> mobile_user_create(core::AppHandle app,
                                                                     accounts::MobileUserCreateBody body) {
  return account_step<std::int64_t>(std::move(app), std::move(body), &mobile_steps::user_create);
}

runtime::awaitable<Outcome<Changed<void>>> mobile_user_update_permissions(core::AppHandle app,
                                                                         accounts::MobileUserPermissionsBody body) {
  return account_step<void>(std::move(app), std::move(body), &mobile_steps::user_update_permissions);
}

runtime::awaitable<Outcome<Changed<void>>> mobile_user_reset_password(core::AppHandle app,
                                                                     accounts::MobileUserResetPasswordBody body) {
  return account_step<void>(std::move(app), std::move(body), &mobile_steps::user_reset_password);
}

runtime::awaitable<Outcome<Changed<void>>> mobile_user_delete(core::AppHandle app, accounts::MobileUserDeleteBody body) {
  return account_step<void>(std::move(app), std::move(body), &mobile_steps::user_delete);
}

constexpr CommandEntry kMobileCommands[] = {
    declared<MobileEnable, mobile_enable>(),
    declared<MobileRotatePin, mobile_rotate_pin>(),
    declared<MobileDisable, mobile_disable>(),
    declared_on_pool_with_master_key<GetMobileProvisioningInfo, &mobile_steps::provisioning_info>(),
    declared_on_pool<GetEducatorsForMobileScope, &mobile_steps::scope_educators>(),
    declared_on_pool<MobileUserList, &mobile_steps::user_list>(),
    declared<MobileUserCreate, mobile_user_create>(),
    declared<MobileUserUpdatePermissions, mobile_user_update_permissions>(),
    declared<MobileUserResetPassword, mobile_user_reset_password>(),
    declared<MobileUserDelete, mobile_user_delete>(),
};

}  // namespace

namespace mobile_steps {

std::expected<Changed<std::int64_t>, std::string> user_create(db::Pool& pool, const accounts::MobileUserCreateBody& body) {
  auto id = accounts::create_mobile_user(pool, body);
  if (!id) return std::unexpected(accounts::local_user_error_text(id.error()));
  return Changed<std::int64_t>{*id,
                               {},
                               AuditNote{"mobile.user_create",
                                         nlohmann::ordered_json{{"id", *id},
                                                                {"display_name", std::string(util::trim_white_space(body.display_name))},
                                                                {"role", body.role},
                                                                {"scoped_educator_uuid", scope_json(body.scoped_educator_uuid)},
                                                                {"can_start_early", body.can_start_early},
                                                                {"flow_scope", body.flow_scope},
                                                                {"name_display", body.name_display}}}};
}

std::expected<Changed<void>, std::string> user_update_permissions(db::Pool& pool,
                                                                  const accounts::MobileUserPermissionsBody& body) {
  const db::MobilePermissions p{body.role, body.scoped_educator_uuid, body.can_start_early, body.flow_scope,
                                body.name_display};
  return account_changed(accounts::update_mobile_user_permissions(pool, body.user_id, p), "mobile.user_update_permissions",
                         nlohmann::ordered_json{{"id", body.user_id},
                                                {"role", p.role},
                                                {"scoped_educator_uuid", scope_json(p.scoped_educator_uuid)},
                                                {"can_start_early", p.can_start_early},
                                                {"flow_scope", p.flow_scope},
                                                {"name_display", p.name_display}});
}

std::expected<Changed<void>, std::string> user_reset_password(db::Pool& pool,
                                                              const accounts::MobileUserResetPasswordBody& body) {
  return account_changed(accounts::reset_mobile_user_password(pool, body.user_id, body.new_password),
                         "mobile.user_reset_password", nlohmann::json{{"id", body.user_id}});
}

std::expected<Changed<void>, std::string> user_delete(db::Pool& pool, const accounts::MobileUserDeleteBody& body) {
  return account_changed(accounts::delete_mobile_user(pool, body.user_id), "mobile.user_delete",
                         nlohmann::json{{"id", body.user_id}});
}

runtime::awaitable<std::expected<Changed<mobile::MobileProvisioningInfo>, std::string>> enable(
    std::shared_ptr<db::Pool> pool, config::Key32 master_key, std::optional<core::AppHandle> app) {
  return registered(std::move(pool), master_key, std::move(app), "mobile.enable");
}

runtime::awaitable<std::expected<Changed<mobile::MobileProvisioningInfo>, std::string>> rotate_pin(
    std::shared_ptr<db::Pool> pool, config::Key32 master_key, std::optional<core::AppHandle> app) {
  return registered(std::move(pool), master_key, std::move(app), "mobile.rotate_pin");
}

runtime::awaitable<std::expected<Changed<void>, std::string>> disable(std::shared_ptr<db::Pool> pool,
                                                                      std::optional<core::AppHandle> app) {
  auto disabling = run_mobile_disable(std::move(pool), std::move(app));
  if (auto done = co_await std::move(disabling); !done) co_return std::unexpected(std::move(done.error()));
  co_return Changed<void>{{}, AuditNote{"mobile.disable", nlohmann::json::object()}};
}

std::expected<std::vector<mobile::MobileUserView>, std::string> user_list(db::Pool& pool) {
  auto rows = accounts::list_mobile_users(pool);
  if (!rows) return std::unexpected(accounts::local_user_error_text(rows.error()));
  std::vector<mobile::MobileUserView> items;
  items.reserve(rows->size());
  for (const auto& r : *rows) items.push_back(mobile_user_view(r));
  return items;
}

std::expected<mobile::ScopeEducators, std::string> scope_educators(db::Pool& pool) {
  auto rows = people::mobile_educator_list(pool);
  if (!rows) return std::unexpected(rows.error());
  mobile::ScopeEducators answer;
  answer.educators.reserve(rows->size());
  for (auto& r : *rows) answer.educators.push_back({std::move(r.uuid), std::move(r.display_name)});
  return answer;
}

std::expected<mobile::MobileProvisioningInfo, std::string> provisioning_info(db::Pool& pool,
                                                                             const config::Key32& master_key) {
  auto key = mobile::load_mobile_e2e_key(pool, master_key);
  if (!key) return std::unexpected(key.error());
  auto link = db::select_mobile_link(pool);
  if (!link) return std::unexpected(link.error());
  auto tenant = db::load_tenant(pool);
  if (!tenant) return std::unexpected(tenant.error());
  return mobile::build_mobile_provisioning(*link, key->public_key, *tenant);
}

}  // namespace mobile_steps

std::span<const CommandEntry> mobile_commands() { return kMobileCommands; }

}  // namespace quorel::commands
