// The desktop commands of the provider settings: the Yo-Peck database listing, which needs no
// local database, the state of the stored WEÇOS session, the provider choice and the eÇop
// transport, the stored provider logins with their trial, and the person-link decisions.
#pragma once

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
struct YopeckDiscoverDatabase {
  static constexpr std::string_view name = "yopeck_discover_database";
  using Body = plan_import::DiscoverBody;
  using Answer = std::vector<std::string>;
};

// wecos_session_status: when the stored WEÇOS session was obtained (its `obtained_at` text), or
// null; "pool_unavailable" without the local database (a client-mode copy asks its hub).
struct WecosSessionStatus {
  static constexpr std::string_view name = "wecos_session_status";
  using Body = NoArgs;
  using Answer = std::optional<std::string>;
};

// test_provider_connection: provider, serverUrl, username, password; null, or "connection_failed"
// whatever went wrong. save_provider_credentials: the same; null, or the plan-import error object.
struct TestProviderConnection {
  static constexpr std::string_view name = "test_provider_connection";
  using Body = plan_import::SaveCredentialsBody;
  using Answer = void;
};
struct SaveProviderCredentials {
  static constexpr std::string_view name = "save_provider_credentials";
  using Body = plan_import::SaveCredentialsBody;
  using Answer = void;
};

// set_external_provider (provider; "invalid_provider" before the pool is looked at),
// get_external_provider ("" or the name), remove_external_provider (the choice and its login);
// "pool_unavailable" without the database, else the database's text.
struct SetExternalProvider {
  static constexpr std::string_view name = "set_external_provider";
  using Body = plan_import::ProviderBody;
  using Answer = void;
};
struct GetExternalProvider {
  static constexpr std::string_view name = "get_external_provider";
  using Body = NoArgs;
  using Answer = std::string;
};
struct RemoveExternalProvider {
  static constexpr std::string_view name = "remove_external_provider";
  using Body = NoArgs;
  using Answer = void;
};

// get_provider_credentials (provider): {"server_url","username"} or null. import_save_person_links
// (provider, decisions): null. Both fail with the plan-import error object.
struct GetProviderCredentials {
  static constexpr std::string_view name = "get_provider_credentials";
  using Body = plan_import::ProviderBody;
  using Answer = std::optional<plan_import::ProviderCredentialsMeta>;
};
struct ImportSavePersonLinks {
  static constexpr std::string_view name = "import_save_person_links";
  using Body = plan_import::SavePersonLinksBody;
  using Answer = void;
};

// get_ecop_transport: "mysql" or "web". set_ecop_transport (transport): null; "invalid_transport"
// before the pool is looked at.
struct GetEcopTransport {
  static constexpr std::string_view name = "get_ecop_transport";
  using Body = NoArgs;
  using Answer = std::string;
};
struct SetEcopTransport {
  static constexpr std::string_view name = "set_ecop_transport";
  using Body = plan_import::TransportBody;
  using Answer = void;
};

// The desktop entries of the declared commands above.
std::span<const CommandEntry> provider_commands();

}  // namespace quorel::commands
