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

// What went wrong is said in the log's words, the worker's own answer after it: a worker that
// answers 404 was reached and found no such address, which is not a worker out of reach.
struct PutJob {
  ScreenWorkerClient client;
  std::string path;
  std::string body;
  std::chrono::milliseconds timeout;

  std::expected<void, std::string> operator()() const {
    net::HttpRequest req;
    req.method = "PUT";
    req.url = client.base_url + path;
    req.headers = screen_worker_signed_request(client, req.method, path, body);
    req.body = body;
    req.timeout = timeout;
    auto res = client.http->send(req);
    if (!res) return std::unexpected("worker hizmetine ulaşılamadı (" + req.url + "): " + res.error().message);
    // Only 200 is acceptance; 201 or 204 would mean a worker that did not do what we asked.
    if (res->status == 200) return {};
    if (res->status == 401) return std::unexpected(std::string("worker hizmeti isteğin imzasını kabul etmedi (401)"));
    if (res->status == 429) return std::unexpected(std::string("worker hizmeti çok sık istek geldiği için isteği geri çevirdi (429)"));
    // The signature headers are what an echoing error page could hand back.
    const std::string answer = util::outside_text(res->body, net::sent_credentials(req.headers));
    const std::string said = answer.empty() ? std::string() : ": " + answer;
    if (res->status == 404)
      return std::unexpected("worker hizmetinde kurumun ayar adresi bulunamadı (404, " + req.url + ")" + said);
    return std::unexpected("worker hizmeti isteği kabul etmedi (durum " + std::to_string(res->status) + ")" + said);
  }
};

}  // namespace

std::string provisioning_skipped_text(std::string_view error) {
  return "kurum worker hizmetine kaydedilemedi: " + std::string(error) +
         "; röle ve varlık adresleri boş kaldı, kayıt sonra yeniden denenecek";
}

std::string tenant_config_path(std::string_view tenant) { return "/tenants/" + encode_tenant(tenant) + "/config"; }

runtime::awaitable<std::expected<std::pair<std::string, std::string>, std::string>> provision_tenant_in_worker(
    std::shared_ptr<db::Pool> pool, std::string worker_url, std::string tenant,
    std::expected<config::Key32, std::string> signing_key, std::chrono::milliseconds timeout) {
  using Result = std::expected<std::pair<std::string, std::string>, std::string>;
  if (tenant.empty()) co_return Result(std::unexpect, std::string(kNoTenantText));
  if (!signing_key) co_return Result(std::unexpect, "worker isteği imzalanamadı: " + signing_key.error());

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
    co_return Result(std::unexpect, std::string("worker isteği hazırlanamadı: ") + e.what());
  }
  auto sent = co_await runtime::spawn_blocking(std::move(*job));
  if (!sent) co_return Result(std::unexpect, std::move(sent.error()));

  std::optional<std::string> relay_opt = relay;
  std::optional<std::string> presence_opt = presence;
  auto store = [&] { return accounts::update_service_urls(*pool, relay_opt, presence_opt); };
  auto stored = co_await runtime::spawn_blocking(std::ref(store));
  if (!stored) co_return Result(std::unexpect, "worker kabul etti ama adresler kaydedilemedi: " + stored.error().to_string());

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
    log::warn(worker_target(), provisioning_skipped_text(provisioned.error()));
    co_return current;
  }
  auto reload = [&] { return accounts::load_app_settings(*pool); };
  co_return co_await runtime::spawn_blocking(std::ref(reload));
}

}  // namespace quorel::cloud
