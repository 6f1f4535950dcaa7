// The desktop commands of the provider settings: the Yo-Peck database listing, which needs no
// local database, the state of the stored WEÇOS session, the provider choice and the eÇop
// transport, the stored provider logins with their trial, and the person-link decisions.
#pragma once

#include "commands/command.hpp"
#include "commands/reply.hpp"
#include "db/fwd.hpp"
#include "config/keys.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The records are named, not used: their headers come with the units that read them.
namespace quorel::plan_import {
struct DiscoverBody;
struct PlanImportError;
struct ProviderBody;
struct ProviderCredentialsMeta;
struct SaveCredentialsBody;
struct SavePersonLinksBody;
struct TransportBody;
struct WecosStoreSessionBody;
}  // namespace quorel::plan_import

namespace quorel::commands {

struct CommandEntry;
struct NoArgs;

// The pool and a copy of the master key for the commands that touch stored provider secrets, or
// internal "database not ready" / "master key not ready" (the pool is looked at first).
std::expected<std::pair<std::shared_ptr<db::Pool>, config::Key32>, plan_import::PlanImportError> readiness_guard(
    const core::AppState& state);

// yopeck_discover_database: serverUrl, username, password; the Yo-Peck databases the login sees
// on the server, signed in to "master". Answers before the setup too.
struct YopeckDiscoverDatabase
    : Command<"yopeck_discover_database", plan_import::DiscoverBody, std::vector<std::string>> {};

// wecos_session_status: when the stored WEÇOS session was obtained (its `obtained_at` text), or
// null; "pool_unavailable" without the local database (a client-mode copy asks its hub).
struct WecosSessionStatus : Command<"wecos_session_status", NoArgs, std::optional<std::string>> {};
// A web route only (a client copy hands its session to the hub through it): the desktop has no
// such command, and the route answers {"ok":true}; a value that is no cookie text is refused with 400.
struct WecosStoreSession : Command<"wecos_store_session", plan_import::WecosStoreSessionBody, void> {
  static constexpr WebForm web{
      .answer = WebAnswer::done, .refusals = {{{"invalid_body", 400}}}, .failure_log = "api yazma hatası: "};
};

// test_provider_connection: provider, serverUrl, username, password; null, or "connection_failed"
// whatever went wrong. save_provider_credentials: the same; null, or the plan-import error object.
// The web route answers {"ok":true}, or its 500 for "connection_failed"; the save's route the
// error object with 400.
struct TestProviderConnection : Command<"test_provider_connection", plan_import::SaveCredentialsBody, void> {
  static constexpr WebForm web{.answer = WebAnswer::done};
};
struct SaveProviderCredentials : Command<"save_provider_credentials", plan_import::SaveCredentialsBody, void> {};

// set_external_provider (provider; "invalid_provider" before the pool is looked at),
// get_external_provider ("" or the name), remove_external_provider (the choice and its login);
// "pool_unavailable" without the database, else the database's text. The web routes of the
// changes answer {"ok":true}, any failure their 500.
struct SetExternalProvider : Command<"set_external_provider", plan_import::ProviderBody, void> {
  static constexpr WebForm web{.answer = WebAnswer::done};
};
struct GetExternalProvider : Command<"get_external_provider", NoArgs, std::string> {};
struct RemoveExternalProvider : Command<"remove_external_provider", NoArgs, void> {
  static constexpr WebForm web{.answer = WebAnswer::done};
};

// get_provider_credentials (provider): {"server_url","username"} or null. import_save_person_links
// (provider, decisions): null. Both fail with the plan-import error object.
struct GetProviderCredentials
    : Command<"get_provider_credentials", plan_import::ProviderBody,
              std::optional<plan_import::ProviderCredentialsMeta>> {};
struct ImportSavePersonLinks : Command<"import_save_person_links", plan_import::SavePersonLinksBody, void> {};

// get_ecop_transport: "mysql" or "web". set_ecop_transport (transport): null; "invalid_transport"
// before the pool is looked at.
struct GetEcopTransport : Command<"get_ecop_transport", NoArgs, std::string> {};
struct SetEcopTransport : Command<"set_ecop_transport", plan_import::TransportBody, void> {
  static constexpr WebForm web{.answer = WebAnswer::done};
};

// The steps of the provider settings, written once: the desktop runs them with the held pool (and
// key), the web route with the server's. Each answers its value or its error: a text, or the
// plan-import error each side writes in its own form.
namespace provider_steps {
// The chosen provider's name, "" when none is.
std::expected<std::string, std::string> external_provider(db::Pool& pool);
std::expected<std::string, std::string> ecop_transport(db::Pool& pool);
// When the stored WEÇOS session was obtained: its `obtained_at` text only, the sealed values stay
// inside.
std::expected<std::optional<std::string>, std::string> wecos_obtained_at(db::Pool& pool);
std::expected<void, std::string> set_external_provider(db::Pool& pool, const plan_import::ProviderBody& body);
std::expected<void, std::string> set_ecop_transport(db::Pool& pool, const plan_import::TransportBody& body);
std::expected<std::optional<plan_import::ProviderCredentialsMeta>, plan_import::PlanImportError> provider_credentials(
    db::Pool& pool, const plan_import::ProviderBody& body);
std::expected<void, plan_import::PlanImportError> save_person_links(db::Pool& pool,
                                                                    const plan_import::SavePersonLinksBody& body);
// A client copy's WEÇOS session stored, sealed: "invalid_body" unless both values are cookie
// text; the record "wecos.session_stored".
std::expected<Changed<void>, std::string> store_wecos_session(db::Pool& pool, const config::Key32& master_key,
                                                              const plan_import::WecosStoreSessionBody& body);
// The Yo-Peck databases the login sees; the error is the text the user reads.
runtime::awaitable<std::expected<std::vector<std::string>, std::string>> discover_yopeck_databases(
    plan_import::DiscoverBody body);
// The login tried, never stored: "connection_failed" whatever went wrong.
runtime::awaitable<std::expected<void, std::string>> test_provider_connection(std::shared_ptr<db::Pool> pool,
                                                                              config::Key32 master_key,
                                                                              plan_import::SaveCredentialsBody body);
// The login tried, then stored.
runtime::awaitable<std::expected<void, plan_import::PlanImportError>> save_provider_credentials(
    std::shared_ptr<db::Pool> pool, config::Key32 master_key, plan_import::SaveCredentialsBody body);
}  // namespace provider_steps

// The desktop entries of the declared commands above.
std::span<const CommandEntry> provider_commands();

}  // namespace quorel::commands
