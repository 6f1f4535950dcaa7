// Provisioning of the tenant in the maker's worker service: one signed PUT of the relay and
// presence addresses this copy uses, stored in the settings row once the worker accepted them.
#pragma once

#include "config/keys.hpp"
#include "db/fwd.hpp"
#include "runtime/condition.hpp"
#include "accounts/settings.hpp"

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quorel::cloud {

// A worker that accepts the connection and never answers must not hold the caller forever;
// running out of time counts as a transport failure.
inline constexpr std::chrono::milliseconds kWorkerRequestTimeout{30000};

// "/tenants/" + the encoded tenant + "/config".
std::string tenant_config_path(std::string_view tenant);

// The failure of a provisioning without a tenant: nothing is sent.
inline constexpr std::string_view kNoTenantText = "kurum adı boş; worker hizmetine kayıt gönderilmedi";

// The warning of a provisioning that failed, `error` being its text: what failed and what stays.
std::string provisioning_skipped_text(std::string_view error);

// PUT of {"relay_url","presence_url"} (from the environment, else the defaults) to the worker at
// `worker_url`; on status 200 both addresses are stored and answered as (relay, presence).
// Errors, each saying what failed: no tenant (kNoTenantText) or no signing key (nothing sent), the
// worker out of reach, its refusal (the status and what it answered; 404: the address not found),
// or the settings write. No retry.
runtime::awaitable<std::expected<std::pair<std::string, std::string>, std::string>> provision_tenant_in_worker(
    std::shared_ptr<db::Pool> pool, std::string worker_url, std::string tenant,
    std::expected<config::Key32, std::string> signing_key,
    std::chrono::milliseconds timeout = kWorkerRequestTimeout);

// The step the credential setup and the tenant sync share: while `current` lacks the relay or the
// presence address, provision `tenant` at quorel_worker_url() and answer the settings read again;
// a failed provisioning is logged as a warning and `current` is answered. Only the read after a
// successful provisioning can fail.
runtime::awaitable<accounts::TenantResult<accounts::TenantConfig>> provision_when_missing(
    std::shared_ptr<db::Pool> pool, accounts::TenantConfig current, std::string tenant,
    std::expected<config::Key32, std::string> signing_key,
    std::chrono::milliseconds timeout = kWorkerRequestTimeout);

}  // namespace quorel::cloud
