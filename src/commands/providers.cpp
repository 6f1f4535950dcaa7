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
#include "plan_import/wecos_session.hpp"
#include "runtime/runtime.hpp"
#include "util/utf8.hpp"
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
  auto names = co_await provider_steps::discover_yopeck_databases(std::move(body));
  if (!names) co_return std::unexpected(CommandError(std::move(names.error())));
  co_return std::move(*names);
}

runtime::awaitable<Outcome<void>> test_provider_connection(core::AppHandle app, plan_import::SaveCredentialsBody body) {
  auto ready = readiness_guard(*app.state);
  if (!ready) co_return std::unexpected(CommandError("connection_failed"));
  auto tried = co_await provider_steps::test_provider_connection(ready->first, ready->second, std::move(body));
  if (!tried) co_return std::unexpected(CommandError(std::move(tried.error())));
  co_return Outcome<void>{};
}

runtime::awaitable<Outcome<void>> save_provider_credentials(core::AppHandle app, plan_import::SaveCredentialsBody body) {
  auto ready = readiness_guard(*app.state);
  if (!ready) co_return std::unexpected(import_error_reply(ready.error()));
  auto saved = co_await provider_steps::save_provider_credentials(ready->first, ready->second, std::move(body));
  if (!saved) co_return std::unexpected(import_error_reply(saved.error()));
  co_return Outcome<void>{};
}

// A setting whose value is checked before the pool is looked at (`known`), then written by the
// command's step on the held pool.
template <class C, auto Step>
runtime::awaitable<Outcome<void>> write_checked_setting(core::AppHandle app, bool known, const char* unknown,
                                                        typename C::Body body) {
  if (!known) co_return std::unexpected(CommandError(unknown));
  co_return co_await detail::run_on_held_pool<C, Step>(std::move(app), std::move(body));
}

runtime::awaitable<Outcome<void>> set_external_provider(core::AppHandle app, plan_import::ProviderBody body) {
  const bool known = plan_import::parse_provider_kind(body.provider).has_value();
  return write_checked_setting<SetExternalProvider, &provider_steps::set_external_provider>(
      std::move(app), known, "invalid_provider", std::move(body));
}

runtime::awaitable<Outcome<void>> set_ecop_transport(core::AppHandle app, plan_import::TransportBody body) {
  const bool known = plan_import::is_ecop_transport_name(body.transport);
  return write_checked_setting<SetEcopTransport, &provider_steps::set_ecop_transport>(std::move(app), known,
                                                                                      "invalid_transport",
                                                                                      std::move(body));
}

// A step on the stored provider data: the pool and the key ready, else the import's error; the step
// on the blocking pool, its error in the import's words.
template <class C, auto Step>
runtime::awaitable<Outcome<typename C::Answer>> on_import_ready(core::AppHandle app, typename C::Body body) {
  auto ready = readiness_guard(*app.state);
  if (!ready) co_return std::unexpected(import_error_reply(ready.error()));
  auto job = [p = ready->first, body = std::move(body)] { return Step(*p, body); };
  auto done = co_await runtime::spawn_blocking(std::move(job));
  if (!done) co_return std::unexpected(import_error_reply(done.error()));
  if constexpr (std::is_void_v<typename C::Answer>) co_return Outcome<void>{};
  else co_return std::move(*done);
}

constexpr CommandEntry kProviderCommands[] = {
    declared<YopeckDiscoverDatabase, yopeck_discover_database>(),
    declared<TestProviderConnection, test_provider_connection>(),
    declared<SaveProviderCredentials, save_provider_credentials>(),
    declared<SetExternalProvider, set_external_provider>(),
    declared<GetProviderCredentials, on_import_ready<GetProviderCredentials, &provider_steps::provider_credentials>>(),
    declared<ImportSavePersonLinks, on_import_ready<ImportSavePersonLinks, &provider_steps::save_person_links>>(),
    declared<SetEcopTransport, set_ecop_transport>(),
    declared_on_pool<GetExternalProvider, &provider_steps::external_provider>(),
    declared_on_pool<RemoveExternalProvider, &plan_import::remove_external_provider>(),
    declared_on_pool<GetEcopTransport, &provider_steps::ecop_transport>(),
    declared_on_pool<WecosSessionStatus, &provider_steps::wecos_obtained_at>(),
};

}  // namespace

namespace provider_steps {

std::expected<std::string, std::string> external_provider(db::Pool& pool) { return db::select_external_provider(pool); }

std::expected<std::string, std::string> ecop_transport(db::Pool& pool) { return db::load_ecop_transport(pool); }

std::expected<std::optional<std::string>, std::string> wecos_obtained_at(db::Pool& pool) {
  auto row = db::select_wecos_session(pool);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<std::string>{};
  return std::optional<std::string>((*row)->obtained_at.text());
}

namespace {
// Only cookie octets are stored: the session goes into a Cookie header on every WEÇOS request.
bool session_value_ok(std::string_view v) {
  if (util::trim_white_space(v).empty()) return false;
  for (unsigned char c : v)
    if (c < 0x21 || c > 0x7E || c == '"' || c == ',' || c == ';' || c == '\\') return false;
  return true;
}
}  // namespace

std::expected<Changed<void>, std::string> store_wecos_session(db::Pool& pool, const config::Key32& master_key,
                                                              const plan_import::WecosStoreSessionBody& body) {
  if (!session_value_ok(body.wecos_user) || !session_value_ok(body.krm_kod))
    return std::unexpected(std::string("invalid_body"));
  auto stored = plan_import::store_wecos_session(pool, master_key, body.wecos_user, body.krm_kod);
  if (!stored) return std::unexpected(std::move(stored.error()));
  return Changed<void>{{}, AuditNote{"wecos.session_stored", nlohmann::json::object()}};
}

std::expected<void, std::string> set_external_provider(db::Pool& pool, const plan_import::ProviderBody& body) {
  return plan_import::set_external_provider(pool, body.provider);
}

std::expected<void, std::string> set_ecop_transport(db::Pool& pool, const plan_import::TransportBody& body) {
  return plan_import::set_ecop_transport(pool, body.transport);
}

std::expected<std::optional<plan_import::ProviderCredentialsMeta>, plan_import::PlanImportError> provider_credentials(
    db::Pool& pool, const plan_import::ProviderBody& body) {
  auto view = plan_import::provider_credentials_view(pool, body.provider);
  if (!view) return std::unexpected(std::move(view.error()));
  // The view's text has its invalid UTF-8 replaced, as the answer always had: read back, the
  // record writes those same bytes.
  auto meta = wire::read_text<std::optional<plan_import::ProviderCredentialsMeta>>(*view);
  if (!meta) return std::unexpected(plan_import::PlanImportError::internal(std::move(meta.error().message)));
  return std::move(*meta);
}

std::expected<void, plan_import::PlanImportError> save_person_links(db::Pool& pool,
                                                                    const plan_import::SavePersonLinksBody& body) {
  return plan_import::save_person_links(pool, body.provider, body.decisions);
}

runtime::awaitable<std::expected<std::vector<std::string>, std::string>> discover_yopeck_databases(
    plan_import::DiscoverBody body) {
  auto config = yopeck::yopeck_config_from_url(body.server_url, body.username, body.password);
  auto names = co_await yopeck::yopeck_list_databases(std::move(config));
  if (!names) co_return std::unexpected(yopeck::display_yopeck_error(names.error()));
  co_return std::move(*names);
}

runtime::awaitable<std::expected<void, std::string>> test_provider_connection(std::shared_ptr<db::Pool> pool,
                                                                              config::Key32 master_key,
                                                                              plan_import::SaveCredentialsBody body) {
  auto tried =
      co_await plan_import::run_provider_login_test(std::move(pool), master_key, login_form_of(std::move(body)));
  if (!tried) co_return std::unexpected(std::string("connection_failed"));
  co_return std::expected<void, std::string>{};
}

runtime::awaitable<std::expected<void, plan_import::PlanImportError>> save_provider_credentials(
    std::shared_ptr<db::Pool> pool, config::Key32 master_key, plan_import::SaveCredentialsBody body) {
  return plan_import::run_provider_login_save(std::move(pool), master_key, login_form_of(std::move(body)));
}

}  // namespace provider_steps

std::span<const CommandEntry> provider_commands() { return kProviderCommands; }

}  // namespace quorel::commands
