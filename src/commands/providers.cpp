#include "commands/providers.hpp"

#include "commands/pool_job.hpp"

#include "core/app.hpp"
#include "db/pool.hpp"
#include "db/queries/credentials.hpp"
#include "db/queries/settings_rows.hpp"
#include "libs/yopeck/yopeck.hpp"
#include "plan_import/credentials.hpp"
#include "plan_import/login.hpp"
#include "plan_import/person_links.hpp"
#include "plan_import/provider_kind.hpp"
#include "plan_import/provider_settings.hpp"
#include "plan_import/records.hpp"
#include "runtime/runtime.hpp"
#include "wire/json.hpp"

namespace quorel::commands {

namespace {

CommandError import_error_reply(const plan_import::PlanImportError& e) {
  return CommandError::json(plan_import::plan_import_error_value(e));
}

// The four arguments of the login form; a missing one or one that is not a string is refused.
std::expected<plan_import::ProviderLoginForm, std::string> login_form_args(std::string_view command,
                                                                           const nlohmann::json& args) {
  wire::CommandArgs a(command, args);
  plan_import::ProviderLoginForm form;
  auto provider = a.required<std::string>("provider");
  if (!provider) return std::unexpected(provider.error());
  auto url = a.required<std::string>("serverUrl");
  if (!url) return std::unexpected(url.error());
  auto user = a.required<std::string>("username");
  if (!user) return std::unexpected(user.error());
  auto password = a.required<std::string>("password");
  if (!password) return std::unexpected(password.error());
  return plan_import::ProviderLoginForm{std::move(*provider), std::move(*url), std::move(*user), std::move(*password)};
}

}  // namespace

std::expected<std::pair<std::shared_ptr<db::Pool>, config::Key32>, plan_import::PlanImportError> readiness_guard(
    const core::AppState& state) {
  return plan_import::require_import_ready(*state.pool, *state.master_key);
}

runtime::awaitable<CommandReply> yopeck_discover_database_command(core::AppHandle, nlohmann::json args) {
  wire::CommandArgs a("yopeck_discover_database", args);
  auto server_url = a.required<std::string>("serverUrl");
  if (!server_url) co_return std::unexpected(server_url.error());
  auto username = a.required<std::string>("username");
  if (!username) co_return std::unexpected(username.error());
  auto password = a.required<std::string>("password");
  if (!password) co_return std::unexpected(password.error());
  auto config = yopeck::yopeck_config_from_url(*server_url, *username, *password);
  auto names = co_await yopeck::yopeck_list_databases(std::move(config));
  if (!names) co_return std::unexpected(CommandError(yopeck::display_yopeck_error(names.error())));
  co_return wire::write(*names);
}

runtime::awaitable<CommandReply> wecos_session_status_command(core::AppHandle app, nlohmann::json) {
  return answer_on_held_pool(*app.state, [](db::Pool& p) -> CommandReply {
    auto row = db::select_wecos_session(p);
    if (!row) return std::unexpected(CommandError(row.error()));
    if (!*row) return std::string("null");
    return nlohmann::json((*row)->obtained_at).dump();
  });
}

runtime::awaitable<CommandReply> test_provider_connection_command(core::AppHandle app, nlohmann::json args) {
  auto form = login_form_args("test_provider_connection", args);
  if (!form) co_return std::unexpected(form.error());
  auto ready = readiness_guard(*app.state);
  if (!ready) co_return std::unexpected(CommandError("connection_failed"));
  auto tried = co_await plan_import::run_provider_login_test(ready->first, ready->second, std::move(*form));
  if (!tried) co_return std::unexpected(CommandError("connection_failed"));
  co_return std::string("null");
}

runtime::awaitable<CommandReply> save_provider_credentials_command(core::AppHandle app, nlohmann::json args) {
  auto form = login_form_args("save_provider_credentials", args);
  if (!form) co_return std::unexpected(form.error());
  auto ready = readiness_guard(*app.state);
  if (!ready) co_return std::unexpected(import_error_reply(ready.error()));
  auto saved = co_await plan_import::run_provider_login_save(ready->first, ready->second, std::move(*form));
  if (!saved) co_return std::unexpected(import_error_reply(saved.error()));
  co_return std::string("null");
}

runtime::awaitable<CommandReply> set_external_provider_command(core::AppHandle app, nlohmann::json args) {
  wire::CommandArgs a("set_external_provider", args);
  auto provider = a.required<std::string>("provider");
  if (!provider) return refuse(provider.error());
  if (!plan_import::parse_provider_kind(*provider)) return refuse("invalid_provider");
  return answer_on_held_pool(*app.state, [provider = std::move(*provider)](db::Pool& p) {
    return written(plan_import::set_external_provider(p, provider));
  });
}

runtime::awaitable<CommandReply> get_external_provider_command(core::AppHandle app, nlohmann::json) {
  return answer_on_held_pool(*app.state, [](db::Pool& p) { return written(db::select_external_provider(p)); });
}

runtime::awaitable<CommandReply> remove_external_provider_command(core::AppHandle app, nlohmann::json) {
  return answer_on_held_pool(*app.state, [](db::Pool& p) { return written(plan_import::remove_external_provider(p)); });
}

runtime::awaitable<CommandReply> get_provider_credentials_command(core::AppHandle app, nlohmann::json args) {
  wire::CommandArgs a("get_provider_credentials", args);
  auto provider = a.required<std::string>("provider");
  if (!provider) co_return std::unexpected(provider.error());
  auto ready = readiness_guard(*app.state);
  if (!ready) co_return std::unexpected(import_error_reply(ready.error()));
  auto job = [p = ready->first, provider = std::move(*provider)] {
    return plan_import::provider_credentials_view(*p, provider);
  };
  auto view = co_await runtime::spawn_blocking(std::move(job));
  if (!view) co_return std::unexpected(import_error_reply(view.error()));
  co_return std::move(*view);
}

runtime::awaitable<CommandReply> import_save_person_links_command(core::AppHandle app, nlohmann::json args) {
  wire::CommandArgs a("import_save_person_links", args);
  auto provider = a.required<std::string>("provider");
  if (!provider) co_return std::unexpected(provider.error());
  auto decisions = a.required<std::vector<plan_import::PersonLinkDecision>>("decisions");
  if (!decisions) co_return std::unexpected(decisions.error());
  auto ready = readiness_guard(*app.state);
  if (!ready) co_return std::unexpected(import_error_reply(ready.error()));
  auto job = [p = ready->first, provider = std::move(*provider), decisions = std::move(*decisions)] {
    return plan_import::save_person_links(*p, provider, decisions);
  };
  auto saved = co_await runtime::spawn_blocking(std::move(job));
  if (!saved) co_return std::unexpected(import_error_reply(saved.error()));
  co_return std::string("null");
}

runtime::awaitable<CommandReply> get_ecop_transport_command(core::AppHandle app, nlohmann::json) {
  return answer_on_held_pool(*app.state, [](db::Pool& p) { return written(db::load_ecop_transport(p)); });
}

runtime::awaitable<CommandReply> set_ecop_transport_command(core::AppHandle app, nlohmann::json args) {
  wire::CommandArgs a("set_ecop_transport", args);
  auto transport = a.required<std::string>("transport");
  if (!transport) return refuse(transport.error());
  if (!plan_import::is_ecop_transport_name(*transport)) return refuse("invalid_transport");
  return answer_on_held_pool(*app.state, [transport = std::move(*transport)](db::Pool& p) {
    return written(plan_import::set_ecop_transport(p, transport));
  });
}

}  // namespace quorel::commands
