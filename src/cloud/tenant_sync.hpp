// Taking the tenant again from the account the program is signed into on the Zuv server, and
// provisioning it in the worker while its addresses are missing.
#pragma once

#include "config/keys.hpp"
#include "db/fwd.hpp"
#include "runtime/condition.hpp"
#include "accounts/settings.hpp"
#include "cloud/worker.hpp"
#include "zuv/fwd.hpp"

#include <chrono>
#include <expected>
#include <memory>
#include <string>

namespace quorel::cloud {

// The trimmed rem_name of the account becomes the tenant. Errors: "tenant_fetch_failed:" + the
// client's error, "tenant_missing", the TenantError text; a failed provisioning is only logged.
runtime::awaitable<std::expected<accounts::TenantConfig, std::string>> sync_tenant_from_api(
    std::shared_ptr<db::Pool> pool, std::shared_ptr<zuv::ApiClient> client,
    std::expected<config::Key32, std::string> signing_key,
    std::chrono::milliseconds worker_timeout = kWorkerRequestTimeout);

}  // namespace quorel::cloud
