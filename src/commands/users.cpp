#include "commands/users.hpp"

#include "commands/declare.hpp"
#include "commands/pool_job.hpp"
#include "accounts/records.hpp"
#include "accounts/users.hpp"
#include "client_runtime/runtime.hpp"
#include "db/pool.hpp"
#include "commands/plans.hpp"
#include "core/app.hpp"
#include "log/log.hpp"
#include "runtime/runtime.hpp"
#include "util/utf8.hpp"
#include "wire/json.hpp"

namespace quorel::commands {

namespace {

std::string user_error(const accounts::LocalUserError& e) { return accounts::local_user_error_text(e); }

}  // namespace

namespace user_steps {

std::expected<std::vector<accounts::LocalUser>, std::string> list(db::Pool& pool) {
  auto users = accounts::list_users(pool);
  if (!users) return std::unexpected(user_error(users.error()));
  std::vector<accounts::LocalUser> out;
  for (auto& u : *users) {
    out.push_back({u.id, std::move(u.username), std::move(u.display_name), std::move(u.created_at),
                   std::move(u.account_type), std::move(u.mobile_role), std::move(u.scoped_educator_uuid),
                   u.can_start_early, std::move(u.flow_scope), std::move(u.name_display)});
  }
  return out;
}

std::expected<std::vector<accounts::LocalUserView>, std::string> list_views(db::Pool& pool) {
  auto users = list(pool);
  if (!users) return std::unexpected(std::move(users.error()));
  std::vector<accounts::LocalUserView> out;
  out.reserve(users->size());
  for (auto& u : *users) {
    out.push_back({u.id, std::move(u.username), std::move(u.display_name), std::move(u.account_type),
                   std::move(u.created_at)});
  }
  return out;
}

namespace {

nlohmann::json text_or_null(const std::optional<std::string>& v) { return v ? nlohmann::json(*v) : nlohmann::json(); }

}  // namespace

std::expected<Changed<std::int64_t>, std::string> create(db::Pool& pool, const AccountActor& actor,
                                                         const accounts::CreateUserBody& body) {
  // Without a sign-in only the first desktop account may be made: else anyone at the window
  // could add themselves an account.
  if (!actor.user_id) {
    auto desktop = accounts::count_desktop_users(pool);
    if (!desktop) return std::unexpected(user_error(desktop.error()));
    if (*desktop > 0) return std::unexpected(std::string("session_required"));
  }
  auto id = accounts::create_desktop_user(pool, body.display_name, body.password);
  if (!id) return std::unexpected(user_error(id.error()));
  return Changed<std::int64_t>{
      *id, {},
      AuditNote{"user.create",
                nlohmann::json{{"id", *id}, {"display_name", std::string(util::trim_white_space(body.display_name))}}}};
}

Step remove(db::Pool& pool, const AccountActor& actor, const accounts::DeleteUserBody& body) {
  if (!actor.user_id) return std::unexpected(std::string("session_required"));
  if (body.user_id == *actor.user_id) return std::unexpected(std::string("cannot_delete_self"));
  auto name = accounts::delete_local_user(pool, body.user_id);
  if (!name) return std::unexpected(user_error(name.error()));
  return Changed<void>{{}, AuditNote{"user.delete", nlohmann::json{{"id", body.user_id}, {"display_name", text_or_null(*name)}}}};
}

Step change_own_password(db::Pool& pool, const AccountActor& actor, const accounts::ChangePasswordBody& body) {
  if (!actor.user_id) return std::unexpected(std::string("session_required"));
  auto changed =
      accounts::change_own_password(pool, *actor.user_id, body.old_password, body.new_password, actor.kept_session_hash);
  if (!changed) return std::unexpected(user_error(changed.error()));
  if (!*changed) return std::unexpected(std::string("wrong_old_password"));
  return Changed<void>{{}, AuditNote{"user.password_change_self", nlohmann::json{{"id", *actor.user_id}}}};
}

Step admin_reset_password(db::Pool& pool, const AccountActor& actor, const accounts::ResetPasswordBody& body) {
  if (!actor.user_id) return std::unexpected(std::string("session_required"));
  auto username = accounts::admin_reset_password(pool, body.user_id, body.new_password);
  if (!username) return std::unexpected(user_error(username.error()));
  return Changed<void>{
      {},
      AuditNote{"user.password_reset_admin",
                nlohmann::json{{"target_id", body.user_id}, {"target_username", text_or_null(*username)}}}};
}

}  // namespace user_steps

namespace {

const std::string& users_target() {
  static const std::string t = log::target("app::accounts");
  return t;
}

std::expected<core::LocalSession, std::string> signed_in_user(const core::AppState& state) {
  auto session = state.local_session->get();
  if (!session) return std::unexpected(std::string("session_required"));
  return std::move(*session);
}

// The signed-in user and the pool, checked in this order, for the commands that act as that user.
struct SignedInPool {
  core::LocalSession session;
  std::shared_ptr<db::Pool> pool;
};
std::expected<SignedInPool, std::string> signed_in_with_pool(const core::AppState& state) {
  auto session = signed_in_user(state);
  if (!session) return std::unexpected(session.error());
  auto pool = core::held_pool(state);
  if (!pool) return std::unexpected(pool.error());
  return SignedInPool{std::move(*session), std::move(*pool)};
}

// The hub's answer to who is signed in, with the cache of client.json kept up to date.
accounts::LocalUserSession hub_session(client_runtime::HubClient& hub) {
  accounts::LocalUserSession out;
  out.remembered_username = hub.client_runtime_session_user();
  if (!hub.client_mode_active()) return out;
  auto status = client_runtime::hub_session_check(hub);
  using K = client_runtime::HubSessionStatus::Kind;
  if (status.kind == K::authenticated) {
    auto cached = hub.config_copy();
    if (cached.cached_user_id != status.user_id || cached.cached_username != status.username) {
      auto saved = hub.edit_config([&](client_runtime::ClientConfig& c, const std::filesystem::path& dir) {
        c.cached_user_id = status.user_id;
        c.cached_username = status.username;
        return client_runtime::save_client_config(dir, c);
      });
      if (!saved) log::warn(users_target(), "istemci: kimlik önbelleği yazılamadı", {{"error", saved.error()}});
    }
    out.id = status.user_id;
    out.username = status.username;
  } else if (status.kind == K::not_authenticated) {
    hub.clear_hub_session_token();
  } else {
    auto cached = hub.config_copy();
    if (cached.cached_user_id && cached.cached_username) {
      out.id = cached.cached_user_id;
      out.username = cached.cached_username;
    }
  }
  return out;
}

void hub_logout(client_runtime::HubClient& hub) {
  if (auto cookie = hub.hub_session_cookie()) {
    net::HttpRequest req;
    req.method = "POST";
    req.url = hub.client_hub_url() + "/api/logout";
    req.headers = {{"Content-Type", "application/json"}, {"Cookie", *cookie}};
    req.body = "{}";
    (void)hub.http().send(req);  // the hub's answer changes nothing here
  }
  hub.clear_hub_session_token();
  auto saved = hub.edit_config([&](client_runtime::ClientConfig& c, const std::filesystem::path& dir) {
    c.persist_session = false;
    (void)client_runtime::store_session_token(c, hub.token_key(), "");
    return client_runtime::save_client_config(dir, c);
  });
  if (!saved) log::warn(users_target(), "istemci: logout sonrası config yazılamadı", {{"error", saved.error()}});
}

runtime::awaitable<Outcome<accounts::LocalUserSession>> local_user_session(core::AppHandle app, NoArgs) {
  auto client = client_runtime_if_client_mode(*app.state);
  if (!client) co_return std::unexpected(CommandError(client.error()));
  if (*client) {
    auto* hub = (**client)->hub_client();
    if (!hub) co_return std::unexpected(CommandError("client_not_ready"));
    auto job = [hub, keep = **client] { return hub_session(*hub); };
    co_return co_await runtime::spawn_blocking(std::move(job));
  }
  accounts::LocalUserSession out;
  if (auto pool = core::held_pool(*app.state)) {
    auto job2 = [p = *pool] { return accounts::load_remembered_username(*p); };
    out.remembered_username = co_await runtime::spawn_blocking(std::move(job2));
  }
  if (auto session = app.state->local_session->get()) {
    out.id = session->user_id;
    out.username = session->username;
  }
  co_return out;
}

runtime::awaitable<Outcome<void>> local_user_logout(core::AppHandle app, NoArgs) {
  auto client = client_runtime_if_client_mode(*app.state);
  if (!client) co_return std::unexpected(CommandError(client.error()));
  if (*client) {
    auto* hub = (**client)->hub_client();
    if (!hub) co_return std::unexpected(CommandError("client_not_ready"));
    auto job3 = [hub, keep = **client] { hub_logout(*hub); };
    co_await runtime::spawn_blocking(std::move(job3));
    co_return Outcome<void>{};
  }
  if (auto session = app.state->local_session->get()) {
    core::record_local_audit(*app.state, "user.logout",
                             nlohmann::json{{"id", session->user_id}, {"username", session->username}});
  }
  app.state->local_session->take();
  if (auto pool = core::held_pool(*app.state)) {
    auto job4 = [p = *pool] { return accounts::clear_auto_login(*p); };
    auto cleared = co_await runtime::spawn_blocking(std::move(job4));
    if (!cleared) co_return std::unexpected(CommandError(user_error(cleared.error())));
  }
  co_return Outcome<void>{};
}

// An account step on the blocking pool as `actor`; after its commit the audit record, then the value.
template <class T, class Body>
runtime::awaitable<Outcome<T>> run_user_step(core::AppHandle app, std::shared_ptr<db::Pool> pool, AccountActor actor,
                                             Body body,
                                             std::expected<Changed<T>, std::string> (*step)(db::Pool&, const AccountActor&,
                                                                                            const Body&)) {
  auto job = run_on(std::move(pool), [actor = std::move(actor), body = std::move(body), step](db::Pool& p) {
    return step(p, actor, body);
  });
  auto done = co_await std::move(job);
  if (!done) co_return std::unexpected(std::move(done.error()));
  if (done->audit) core::record_local_audit(*app.state, done->audit->action, std::move(done->audit->data));
  if constexpr (std::is_void_v<T>) co_return Outcome<void>{};
  else co_return std::move(done->value);
}

// The commands that act as the signed-in user: the sign-in, then the pool, checked in this order.
template <class Body>
runtime::awaitable<Outcome<void>> run_signed_in_step(core::AppHandle app, Body body, user_steps::Step (*step)(
                                                                                         db::Pool&, const AccountActor&,
                                                                                         const Body&)) {
  auto held = signed_in_with_pool(*app.state);
  if (!held) co_return std::unexpected(CommandError(held.error()));
  auto run = run_user_step<void>(app, std::move(held->pool), AccountActor{held->session.user_id, std::nullopt},
                                 std::move(body), step);
  co_return co_await std::move(run);
}

runtime::awaitable<Outcome<std::int64_t>> local_user_create(core::AppHandle app, accounts::CreateUserBody body) {
  auto pool = core::held_pool(*app.state);
  if (!pool) co_return std::unexpected(CommandError(pool.error()));
  AccountActor actor;
  if (auto session = app.state->local_session->get()) actor.user_id = session->user_id;
  auto run = run_user_step<std::int64_t>(app, std::move(*pool), std::move(actor), std::move(body), &user_steps::create);
  co_return co_await std::move(run);
}

runtime::awaitable<Outcome<void>> local_user_delete(core::AppHandle app, accounts::DeleteUserBody body) {
  return run_signed_in_step(std::move(app), std::move(body), &user_steps::remove);
}

runtime::awaitable<Outcome<void>> local_user_change_own_password(core::AppHandle app, accounts::ChangePasswordBody body) {
  return run_signed_in_step(std::move(app), std::move(body), &user_steps::change_own_password);
}

runtime::awaitable<Outcome<void>> local_user_admin_reset_password(core::AppHandle app, accounts::ResetPasswordBody body) {
  return run_signed_in_step(std::move(app), std::move(body), &user_steps::admin_reset_password);
}

constexpr CommandEntry kUserCommands[] = {
    declared<LocalUserSession, local_user_session>(),
    declared<LocalUserLogout, local_user_logout>(),
    declared_on_pool<LocalUserList, &user_steps::list_views>(),
    declared<LocalUserCreate, local_user_create>(),
    declared<LocalUserDelete, local_user_delete>(),
    declared<LocalUserChangeOwnPassword, local_user_change_own_password>(),
    declared<LocalUserAdminResetPassword, local_user_admin_reset_password>(),
};

}  // namespace

std::span<const CommandEntry> user_commands() { return kUserCommands; }

}  // namespace quorel::commands
