#include "cloud/tenant_sync.hpp"

#include "db/pool.hpp"
#include "runtime/runtime.hpp"
#include "util/utf8.hpp"
#include "zuv/client.hpp"
#include "zuv/fetch.hpp"

namespace quorel::cloud {

runtime::awaitable<std::expected<accounts::TenantConfig, std::string>> sync_tenant_from_api(
    std::shared_ptr<db::Pool> pool, std::shared_ptr<zuv::ApiClient> client,
    std::expected<config::Key32, std::string> signing_key, std::chrono::milliseconds worker_timeout) {
  using Result = std::expected<accounts::TenantConfig, std::string>;
  auto fetch = zuv::fetch_me(*client);
  auto account = co_await std::move(fetch);
  if (!account) co_return Result(std::unexpect, "tenant_fetch_failed:" + zuv::to_string(account.error()));

  if (!account->rem_name) co_return Result(std::unexpect, "tenant_missing");
  std::string tenant(util::trim_white_space(*account->rem_name));
  if (tenant.empty()) co_return Result(std::unexpect, "tenant_missing");

  auto set = [&] { return accounts::set_tenant(*pool, tenant); };
  auto settings = co_await runtime::spawn_blocking(std::ref(set));
  if (!settings) co_return Result(std::unexpect, settings.error().to_string());

  auto provision = provision_when_missing(pool, std::move(*settings), tenant, std::move(signing_key), worker_timeout);
  auto after = co_await std::move(provision);
  if (!after) co_return Result(std::unexpect, after.error().to_string());
  co_return std::move(*after);
}

}  // namespace quorel::cloud
