#include "cloud/worker.hpp"

#include "util/outside_text.hpp"
#include "db/pool.hpp"
#include "log/log.hpp"
#include "runtime/runtime.hpp"
#include "cloud/endpoints.hpp"
#include "cloud/signed_request.hpp"
#include "net/credentials.hpp"

#include <nlohmann/json.hpp>

namespace quorel::cloud {

namespace {

const std::string& worker_target() {
  static const std::string t = log::target("commands::tenant");
  return t;
}

struct PutJob {
  ScreenWorkerClient client;
  std::string path;
  std::string body;
  std::chrono::milliseconds timeout;

  std::expected<void, ScreenWorkerError> operator()() const {
    net::HttpRequest req;
    req.method = "PUT";
    req.url = client.base_url + path;
    req.headers = screen_worker_signed_request(client, req.method, path, body);
    req.body = body;
    req.timeout = timeout;
    auto res = client.http->send(req);
    if (!res) return std::unexpected(ScreenWorkerError{ScreenWorkerError::Http{res.error().message}});
    // Only 200 is acceptance; 201 or 204 would mean a worker that did not do what we asked.
    if (res->status == 200) return {};
    if (res->status == 401) return std::unexpected(ScreenWorkerError{ScreenWorkerError::Unauthorized{}});
    if (res->status == 429) return std::unexpected(ScreenWorkerError{ScreenWorkerError::RateLimited{}});
    // The signature headers are what an echoing error page could hand back.
    return std::unexpected(ScreenWorkerError{ScreenWorkerError::Server{
        "status " + std::to_string(res->status) + ": " + util::outside_text(res->body, net::sent_credentials(req.headers))}});
  }
};

}  // namespace

std::string tenant_config_path(std::string_view tenant) { return "/tenants/" + encode_tenant(tenant) + "/config"; }

runtime::awaitable<std::expected<std::pair<std::string, std::string>, std::string>> provision_tenant_in_worker(
    std::shared_ptr<db::Pool> pool, std::string worker_url, std::string tenant,
    std::expected<config::Key32, std::string> signing_key, std::chrono::milliseconds timeout) {
  using Result = std::expected<std::pair<std::string, std::string>, std::string>;
  if (tenant.empty()) co_return Result(std::unexpect, "tenant_empty");
  if (!signing_key) co_return Result(std::unexpect, "worker signing key unavailable: " + signing_key.error());

  std::string relay = relay_url_from_env();
  std::string presence = presence_url_from_env();

  nlohmann::ordered_json body_json;
  body_json["relay_url"] = relay;
  body_json["presence_url"] = presence;
  std::string body = body_json.dump();

  std::optional<PutJob> job;
  try {
    job.emplace(PutJob{screen_worker_client_new(worker_url, tenant, *signing_key), tenant_config_path(tenant),
                       std::move(body), timeout});
  } catch (const std::exception& e) {
    co_return Result(std::unexpect, "worker put_tenant_config: " +
                                        ScreenWorkerError{ScreenWorkerError::Http{e.what()}}.to_string());
  }
  auto sent = co_await runtime::spawn_blocking(std::move(*job));
  if (!sent) co_return Result(std::unexpect, "worker put_tenant_config: " + sent.error().to_string());

  std::optional<std::string> relay_opt = relay;
  std::optional<std::string> presence_opt = presence;
  auto store = [&] { return accounts::update_service_urls(*pool, relay_opt, presence_opt); };
  auto stored = co_await runtime::spawn_blocking(std::ref(store));
  if (!stored) co_return Result(std::unexpect, stored.error().to_string());

  log::info(worker_target(), "tenant provisioned in worker", {{"tenant", tenant}, {"relay", relay}, {"presence", presence}});
  co_return Result(std::in_place, std::move(relay), std::move(presence));
}

runtime::awaitable<accounts::TenantResult<accounts::TenantConfig>> provision_when_missing(
    std::shared_ptr<db::Pool> pool, accounts::TenantConfig current, std::string tenant,
    std::expected<config::Key32, std::string> signing_key, std::chrono::milliseconds timeout) {
  if (current.relay_url && current.presence_url) co_return current;
  auto provision = provision_tenant_in_worker(pool, quorel_worker_url(), std::move(tenant), std::move(signing_key), timeout);
  auto provisioned = co_await std::move(provision);
  if (!provisioned) {
    log::warn(worker_target(), "tenant provisioning skipped (Worker unreachable: " + provisioned.error() +
                            "); relay_url/presence_url NULL kaldı, sonradan provision olacak");
    co_return current;
  }
  auto reload = [&] { return accounts::load_app_settings(*pool); };
  co_return co_await runtime::spawn_blocking(std::ref(reload));
}

}  // namespace quorel::cloud
