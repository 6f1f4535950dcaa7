#include "commands/screens.hpp"
#include "core/app.hpp"

#include "accounts/settings.hpp"
#include "cloud/endpoints.hpp"
#include "commands/declare.hpp"
#include "commands/pool_job.hpp"
#include "commands/setup.hpp"
#include "core/events.hpp"
#include "core/state.hpp"
#include "db/pool.hpp"
#include "net/lan_ip.hpp"
#include "platform/paths.hpp"
#include "runtime/runtime.hpp"
#include "screens/records.hpp"
#include "screens/registry.hpp"
#include "screens/repo.hpp"
#include "screens/service.hpp"
#include "wire/json.hpp"

namespace quorel::commands {

namespace {

constexpr std::string_view kScreenPoolNotReady = "pool not ready";

screens::ScreenServiceContext screen_service_context(const ScreenDeps& d) {
  screens::ScreenServiceContext c;
  c.pool = d.pool;
  c.master_key = d.master_key;
  c.signing_key = d.signing_key;
  c.worker_url = d.worker_url;
  return c;
}

// The pool, the master key and the registry of the desktop copy; "pool not ready" without a pool.
std::expected<ScreenDeps, std::string> screen_desktop_deps(const core::AppState& state) {
  auto pool = state.pool->get();
  if (!pool || !*pool) return std::unexpected(std::string(kScreenPoolNotReady));
  auto key = state.master_key->get();
  if (!key) return std::unexpected(std::string(kScreenPoolNotReady));
  ScreenDeps d;
  d.pool = *pool;
  d.master_key = *key;
  d.registry = state.screen_registry->get().value_or(nullptr);
  d.signing_key = setup_context().signing_key;
  d.worker_url = cloud::quorel_worker_url();
  return d;
}

ScreenAudit screen_local_audit(const core::AppHandle& app) {
  return [state = app.state](std::string_view action, nlohmann::json data) {
    core::record_local_audit(*state, action, std::move(data));
  };
}

}  // namespace

runtime::awaitable<ScreenAnswer<screens::ScreenDetail>> run_create_screen(ScreenDeps deps,
                                                                          screens::CreateScreenBody body,
                                                                          ScreenAudit audit) {
  auto job = [ctx = screen_service_context(deps), input = std::move(body.input)] {
    return screens::create_screen(ctx, input);
  };
  auto made = co_await runtime::spawn_blocking(std::move(job));
  if (!made) co_return std::unexpected(std::move(made.error()));
  if (deps.registry) {
    // The reply's addresses first, so the new screen's producer starts with them.
    screens::screen_registry_update_transport(*deps.registry, made->relay_url, made->presence_url);
    co_await screens::screen_registry_reload_one(deps.registry, made->detail.id);
  }
  audit("screen.create", screens::screen_create_audit(made->detail));
  co_return std::move(made->detail);
}

runtime::awaitable<ScreenAnswer<screens::ScreenDetail>> run_update_screen(ScreenDeps deps,
                                                                          screens::UpdateScreenBody body,
                                                                          ScreenAudit audit) {
  const std::int64_t id = body.id;
  auto job = [ctx = screen_service_context(deps), id, input = std::move(body.input)] {
    return screens::update_screen(ctx, id, input);
  };
  auto updated = co_await runtime::spawn_blocking(std::move(job));
  if (!updated) co_return std::unexpected(std::move(updated.error()));
  if (deps.registry) co_await screens::screen_registry_apply_update(deps.registry, id);
  nlohmann::json data = nlohmann::json::object();
  data["id"] = id;
  data["before"] = updated->before;
  data["after"] = updated->after;
  audit("screen.update", std::move(data));
  co_return std::move(updated->detail);
}

runtime::awaitable<ScreenAnswer<screens::ScreenDetail>> run_regenerate_access_code(ScreenDeps deps,
                                                                                   screens::ScreenIdBody body,
                                                                                   ScreenAudit audit) {
  const std::int64_t id = body.id;
  auto job = [ctx = screen_service_context(deps), id] { return screens::regenerate_access_code(ctx, id); };
  auto rotated = co_await runtime::spawn_blocking(std::move(job));
  if (!rotated) co_return std::unexpected(std::move(rotated.error()));
  if (deps.registry) co_await screens::screen_registry_reload_one(deps.registry, id);
  audit("screen.regenerate_access_code", nlohmann::json{{"id", id}});
  co_return std::move(*rotated);
}

runtime::awaitable<ScreenAnswer<void>> run_delete_screen(ScreenDeps deps, screens::ScreenIdBody body, ScreenAudit audit) {
  const std::int64_t id = body.id;
  auto prepare = [ctx = screen_service_context(deps), id] { return screens::prepare_screen_delete(ctx, id); };
  auto prepared = co_await runtime::spawn_blocking(std::move(prepare));
  if (!prepared) co_return std::unexpected(std::move(prepared.error()));
  // The producer stops before the row goes, so nothing serves a screen that is about to vanish;
  // its viewers hear what the viewer socket answers a code that no screen has.
  if (deps.registry) {
    // Named first: g++ 12 destroys an aggregate made inside a co_await twice.
    std::optional<screens::ViewerClose> away = screens::ViewerClose{4004, "unknown_code"};
    co_await screens::stop_screen_producer(deps.registry, id, std::move(away));
  }
  screens::PreparedDelete what = std::move(*prepared);
  auto ctx = screen_service_context(deps);
  auto finish = [ctx, what] { return screens::finish_screen_delete(ctx, what); };
  auto done = co_await runtime::spawn_blocking(std::move(finish));
  if (!done) co_return std::unexpected(std::move(done.error()));
  audit("screen.delete", nlohmann::json{{"id", id}});
  co_return ScreenAnswer<void>{};
}

runtime::awaitable<ScreenAnswer<screens::ScreenDetail>> run_set_screen_password(ScreenDeps deps,
                                                                                screens::SetScreenPasswordBody body,
                                                                                ScreenAudit audit) {
  const std::int64_t id = body.id;
  auto job = [ctx = screen_service_context(deps), id, pw = std::move(body.new_password)] {
    return screens::set_screen_password(ctx, id, pw);
  };
  auto detail = co_await runtime::spawn_blocking(std::move(job));
  if (!detail) co_return std::unexpected(std::move(detail.error()));
  if (deps.registry) co_await screens::screen_registry_reload_one(deps.registry, id);
  audit("screen.set_password", nlohmann::json{{"id", id}});
  co_return std::move(*detail);
}

runtime::awaitable<ScreenAnswer<void>> run_set_screen_enabled(ScreenDeps deps, screens::SetScreenEnabledBody body,
                                                              ScreenAudit audit) {
  const std::int64_t id = body.id;
  const bool enabled = body.enabled;
  auto job = [ctx = screen_service_context(deps), id, enabled] { return screens::set_screen_enabled(ctx, id, enabled); };
  auto done = co_await runtime::spawn_blocking(std::move(job));
  if (!done) co_return std::unexpected(std::move(done.error()));
  if (deps.registry) co_await screens::screen_registry_reload_one(deps.registry, id);
  audit("screen.set_enabled", nlohmann::json{{"id", id}, {"enabled", enabled}});
  co_return ScreenAnswer<void>{};
}

runtime::awaitable<ScreenAnswer<screens::ScreenDetail>> run_get_screen(ScreenDeps deps, screens::ScreenIdBody body) {
  auto job = [pool = deps.pool, key = deps.master_key, id = body.id]() -> ScreenAnswer<screens::ScreenDetail> {
    auto d = screens::fetch_screen_detail(*pool, key, id);
    if (!d) return std::unexpected(d.error().to_string());
    return std::move(*d);
  };
  co_return co_await runtime::spawn_blocking(std::move(job));
}

std::vector<screens::ScreenRuntimeStatus> run_list_screen_runtime(const std::shared_ptr<screens::ScreenRegistry>& r) {
  if (!r) return {};
  return screens::registry_runtime_list(*r);
}

namespace screen_steps {

std::expected<std::vector<screens::ScreenListItem>, std::string> list_screens(db::Pool& pool) {
  auto l = screens::list_screens(pool);
  if (!l) return std::unexpected(l.error().to_string());
  return std::move(*l);
}

std::expected<screens::NetworkInfo, std::string> network_info(db::Pool& pool) {
  auto settings = accounts::load_app_settings(pool);
  if (!settings) return std::unexpected(settings.error().to_string());
  net::LanIpHints hints;
  hints.preferred_subnet = settings->preferred_subnet;
  screens::NetworkInfo info;
  info.web_port = 8080;
  if (auto conn = pool.acquire()) {
    // Only the server address: the stored Zuv password is not read here.
    auto url = (*conn)->query_value<std::string>("SELECT server_url FROM credentials WHERE id = 1");
    if (url && *url) {
      auto host = cloud::url_host_or_empty(**url);
      if (!host.empty()) hints.zuv_host = host;
    }
    auto v = (*conn)->query_value<std::optional<std::int64_t>>("SELECT web_port FROM app_settings WHERE id = 1");
    if (v && *v && **v && ***v >= 0 && ***v <= 65535) info.web_port = static_cast<std::uint16_t>(***v);
  }
  // Like the LAN port below: --web-port moves the web server away from the stored port.
  if (auto forced = platform::run_overrides().web_port) info.web_port = *forced;
  info.local_ip = net::to_string(net::pick_lan_ipv4(hints));
  // The screen link must name the port the LAN server really listens on, which --lan-port moves.
  info.port = platform::run_overrides().lan_port.value_or(settings->desktop_port);
  info.presence_url = settings->presence_url;
  info.relay_url = settings->relay_url;
  info.worker_url = cloud::quorel_worker_url();
  return info;
}

}  // namespace screen_steps

// ---- desktop commands --------------------------------------------------------------------------

namespace {

template <class T>
Outcome<T> screen_outcome(ScreenAnswer<T> done) {
  if (!done) return std::unexpected(CommandError(std::move(done.error())));
  if constexpr (std::is_void_v<T>) {
    return Outcome<void>{};
  } else {
    return std::move(*done);
  }
}

// A screen command's run with the held deps, its record as the local user's.
template <class C, auto Run>
runtime::awaitable<Outcome<typename C::Answer>> screen_command(core::AppHandle app, typename C::Body body) {
  auto deps = screen_desktop_deps(*app.state);
  if (!deps) co_return std::unexpected(CommandError(std::move(deps.error())));
  if constexpr (std::is_invocable_v<decltype(Run), ScreenDeps, typename C::Body, ScreenAudit>) {
    auto run = Run(std::move(*deps), std::move(body), screen_local_audit(app));
    co_return screen_outcome(co_await std::move(run));
  } else {
    auto run = Run(std::move(*deps), std::move(body));
    co_return screen_outcome(co_await std::move(run));
  }
}

// The desktop's list asks for the master key too, as every screen command of the desktop does.
runtime::awaitable<Outcome<std::vector<screens::ScreenListItem>>> list_screens(core::AppHandle app, NoArgs) {
  auto deps = screen_desktop_deps(*app.state);
  if (!deps) co_return std::unexpected(CommandError(std::move(deps.error())));
  auto job = run_on(std::move(deps->pool), &screen_steps::list_screens);
  co_return co_await std::move(job);
}

runtime::awaitable<Outcome<std::vector<screens::ScreenRuntimeStatus>>> list_screen_runtime(core::AppHandle app, NoArgs) {
  co_return run_list_screen_runtime(app.state->screen_registry->get().value_or(nullptr));
}

constexpr CommandEntry kScreenCommands[] = {
    declared<CreateScreen, screen_command<CreateScreen, &run_create_screen>>(),
    declared<UpdateScreen, screen_command<UpdateScreen, &run_update_screen>>(),
    declared<RegenerateAccessCode, screen_command<RegenerateAccessCode, &run_regenerate_access_code>>(),
    declared<DeleteScreen, screen_command<DeleteScreen, &run_delete_screen>>(),
    declared<SetScreenPassword, screen_command<SetScreenPassword, &run_set_screen_password>>(),
    declared<SetScreenEnabled, screen_command<SetScreenEnabled, &run_set_screen_enabled>>(),
    declared<GetScreen, screen_command<GetScreen, &run_get_screen>>(),
    declared<ListScreens, list_screens>(),
    declared<ListScreenRuntime, list_screen_runtime>(),
    declared_on_pool<GetNetworkInfo, &screen_steps::network_info>(),
};

}  // namespace

std::span<const CommandEntry> screen_commands() { return kScreenCommands; }

}  // namespace quorel::commands
