#include "commands/providers.hpp"

#include "commands/declare.hpp"
#include "commands/pool_job.hpp"

#include "core/app.hpp"
#include "db/pool.hpp"
#include "db/queries/credentials.hpp"
#include "db/queries/settings_rows.hpp"
#include "libs/yopeck/yopeck.hpp"
#include "plan_import/credentials.hpp"
#include "plan_import/error.hpp"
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

plan_import::ProviderLoginForm login_form_of(plan_import::SaveCredentialsBody body) {
  return {std::move(body.provider), std::move(body.server_url), std::move(body.username), std::move(body.password)};
}

}  // namespace

std::expected<std::pair<std::shared_ptr<db::Pool>, config::Key32>, plan_import::PlanImportError> readiness_guard(
    const core::AppState& state) {
  return plan_import::require_import_ready(*state.pool, *state.master_key);
}

namespace {

runtime::awaitable<Outcome<std::vector<std::string>>> yopeck_discover_database(core::AppHandle,
                                                                             plan_import::DiscoverBody body) {
  auto config = yopeck::yopeck_config_from_url(body.server_url, body.username, body.password);
  auto names = co_await yopeck::yopeck_list_databases(std::move(config));
  if (!names) co_return std::unexpected(CommandError(yopeck::display_yopeck_error(names.error())));
  co_return std::move(*names);
}

}  // namespace


namespace {

runtime::awaitable<Outcome<void>> test_provider_connection(core::AppHandle app, plan_import::SaveCredentialsBody body) {
  auto ready = readiness_guard(*app.state);
  if (!ready) co_return std::unexpected(CommandError("connection_failed"));
  auto tried =
      co_await plan_import::run_provider_login_test(ready->first, ready->second, login_form_of(std::move(body)));
  if (!tried) co_return std::unexpected(CommandError("connection_failed"));
  co_return Outcome<void>{};
}

runtime::awaitable<Outcome<void>> save_provider_credentials(core::AppHandle app, plan_import::SaveCredentialsBody body) {
  auto ready = readiness_guard(*app.state);
  if (!ready) co_return std::unexpected(import_error_reply(ready.error()));
  auto saved =
      co_await plan_import::run_provider_login_save(ready->first, ready->second, login_form_of(std::move(body)));
  if (!saved) co_return std::unexpected(import_error_reply(saved.error()));
  co_return Outcome<void>{};
}

// A setting checked before the pool is looked at, then written on it.
runtime::awaitable<Outcome<void>> write_checked_setting(core::AppHandle app, bool known, const char* unknown,
                                                        std::string value,
                                                        std::expected<void, std::string> (*write)(db::Pool&,
                                                                                                  std::string_view)) {
  if (!known) co_return std::unexpected(CommandError(unknown));
  auto pool = core::held_pool(*app.state);
  if (!pool) co_return std::unexpected(CommandError(std::move(pool.error())));
  auto job = run_on(*pool, [value = std::move(value), write](db::Pool& p) { return write(p, value); });
  co_return co_await std::move(job);
}

runtime::awaitable<Outcome<void>> set_external_provider(core::AppHandle app, plan_import::ProviderBody body) {
  const bool known = plan_import::parse_provider_kind(body.provider).has_value();
  return write_checked_setting(std::move(app), known, "invalid_provider", std::move(body.provider),
                               plan_import::set_external_provider);
}

}  // namespace


namespace {

// A setting read or removed on the held pool: "pool_unavailable" without it, else the database's text.
template <class T>
runtime::awaitable<Outcome<T>> on_held_pool(core::AppHandle app, std::expected<T, std::string> (*job)(db::Pool&)) {
  auto pool = core::held_pool(*app.state);
  if (!pool) co_return std::unexpected(CommandError(std::move(pool.error())));
  auto run = run_on(*pool, job);
  co_return co_await std::move(run);
}

// The stored session's `obtained_at`, a time this program wrote.
std::expected<std::optional<std::string>, std::string> wecos_obtained_at(db::Pool& p) {
  auto row = db::select_wecos_session(p);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<std::string>{};
  return std::optional<std::string>((*row)->obtained_at.text());
}

runtime::awaitable<Outcome<std::optional<std::string>>> wecos_session_status(core::AppHandle app, NoArgs) {
  return on_held_pool<std::optional<std::string>>(std::move(app), wecos_obtained_at);
}

runtime::awaitable<Outcome<std::string>> get_external_provider(core::AppHandle app, NoArgs) {
  return on_held_pool<std::string>(std::move(app), db::select_external_provider);
}

runtime::awaitable<Outcome<void>> remove_external_provider(core::AppHandle app, NoArgs) {
  return on_held_pool<void>(std::move(app), plan_import::remove_external_provider);
}

}  // namespace

namespace {

runtime::awaitable<Outcome<std::optional<plan_import::ProviderCredentialsMeta>>> get_provider_credentials(
    core::AppHandle app, plan_import::ProviderBody body) {
  auto ready = readiness_guard(*app.state);
  if (!ready) co_return std::unexpected(import_error_reply(ready.error()));
  auto job = [p = ready->first, provider = std::move(body.provider)] {
    return plan_import::provider_credentials_view(*p, provider);
  };
  auto view = co_await runtime::spawn_blocking(std::move(job));
  if (!view) co_return std::unexpected(import_error_reply(view.error()));
  // The view's text has its invalid UTF-8 replaced, as the answer always had: read back, the
  // record writes those same bytes.
  auto meta = wire::read_text<std::optional<plan_import::ProviderCredentialsMeta>>(*view);
  if (!meta) co_return std::unexpected(CommandError(std::move(meta.error().message)));
  co_return std::move(*meta);
}

runtime::awaitable<Outcome<void>> import_save_person_links(core::AppHandle app, plan_import::SavePersonLinksBody body) {
  auto ready = readiness_guard(*app.state);
  if (!ready) co_return std::unexpected(import_error_reply(ready.error()));
  auto job = [p = ready->first, provider = std::move(body.provider), decisions = std::move(body.decisions)] {
    return plan_import::save_person_links(*p, provider, decisions);
  };
  auto saved = co_await runtime::spawn_blocking(std::move(job));
  if (!saved) co_return std::unexpected(import_error_reply(saved.error()));
  co_return Outcome<void>{};
}

}  // namespace

namespace {

runtime::awaitable<Outcome<std::string>> get_ecop_transport(core::AppHandle app, NoArgs) {
  return on_held_pool<std::string>(std::move(app), db::load_ecop_transport);
}

}  // namespace

namespace {

runtime::awaitable<Outcome<void>> set_ecop_transport(core::AppHandle app, plan_import::TransportBody body) {
  const bool known = plan_import::is_ecop_transport_name(body.transport);
  return write_checked_setting(std::move(app), known, "invalid_transport", std::move(body.transport),
                               plan_import::set_ecop_transport);
}

constexpr CommandEntry kProviderCommands[] = {
    declared<YopeckDiscoverDatabase, yopeck_discover_database>(),
    declared<TestProviderConnection, test_provider_connection>(),
    declared<SaveProviderCredentials, save_provider_credentials>(),
    declared<SetExternalProvider, set_external_provider>(),
    declared<GetProviderCredentials, get_provider_credentials>(),
    declared<ImportSavePersonLinks, import_save_person_links>(),
    declared<SetEcopTransport, set_ecop_transport>(),
    declared<GetExternalProvider, get_external_provider>(),
    declared<RemoveExternalProvider, remove_external_provider>(),
    declared<GetEcopTransport, get_ecop_transport>(),
    declared<WecosSessionStatus, wecos_session_status>(),
};

}  // namespace

std::span<const CommandEntry> provider_commands() { return kProviderCommands; }

}  // namespace quorel::commands
