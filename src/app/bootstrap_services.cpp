// The bootstrap's transport-address step: a missing relay or presence address is asked of the
// worker through the codes of the enabled screens.
#include "app/bootstrap.hpp"

#include "db/async.hpp"
#include "db/queries/screens.hpp"
#include "log/log.hpp"
#include "net/async_send.hpp"
#include "runtime/runtime.hpp"

#include <nlohmann/json.hpp>

namespace quorel::app {

namespace {
const std::string kServicesTarget = log::target("commands::bootstrap");

// The worker's answer for one code: optional text members "relay_url" and "presence_url".
bool is_screen_code_reply(const nlohmann::json& body) {
  if (!body.is_object()) return false;
  for (const char* name : {"relay_url", "presence_url"}) {
    auto it = body.find(name);
    if (it != body.end() && !it->is_null() && !it->is_string()) return false;
  }
  return true;
}

// Takes a non-empty text member into an empty candidate; a known candidate is never replaced.
void take_member(const nlohmann::json& reply, const char* name, std::optional<std::string>& candidate) {
  if (candidate) return;
  auto it = reply.find(name);
  if (it != reply.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
    candidate = it->get<std::string>();
  }
}
}  // namespace

std::string screen_code_url(std::string_view worker_url, std::string_view access_code) {
  while (!worker_url.empty() && worker_url.back() == '/') worker_url.remove_suffix(1);
  return std::string(worker_url) + "/codes/" + net::url_encode(access_code);
}

runtime::awaitable<std::expected<accounts::TenantConfig, std::string>> sync_tenant_transport_urls(
    std::shared_ptr<db::Pool> pool, std::string worker_url, accounts::TenantConfig settings,
    std::chrono::milliseconds request_timeout) {
  auto list = [](db::Connection& c) { return db::list_screens_rows(c); };
  auto screens = co_await db::with_connection(pool, std::move(list));
  if (!screens) co_return std::unexpected(screens.error());
  if (screens->empty()) co_return settings;

  std::optional<std::string> relay = settings.relay_url;
  std::optional<std::string> presence = settings.presence_url;
  net::HttpClientOptions options;
  options.timeout = request_timeout;
  auto http = std::make_shared<const net::HttpClient>(options);
  for (const auto& screen : *screens) {
    if (!screen.enabled) continue;
    if (relay && presence) break;
    net::HttpRequest request;
    request.url = screen_code_url(worker_url, screen.access_code);
    auto reply = co_await net::async_send(http, std::move(request));
    if (!reply) {
      log::warn(kServicesTarget, "sync /codes/" + screen.access_code + " fetch fail: " + reply.error().message);
      continue;
    }
    if (reply->status < 200 || reply->status > 299) continue;
    auto body = nlohmann::json::parse(reply->body, nullptr, false);
    if (body.is_discarded() || !is_screen_code_reply(body)) continue;
    take_member(body, "relay_url", relay);
    take_member(body, "presence_url", presence);
  }
  if (relay == settings.relay_url && presence == settings.presence_url) co_return settings;

  log::info(kServicesTarget, "sync_tenant_transport_urls writing to app_settings",
            {{"new_relay", relay.value_or("<none>")}, {"new_presence", presence.value_or("<none>")}});
  auto write = [pool, relay, presence] { return accounts::update_service_urls(*pool, relay, presence); };
  auto written = co_await runtime::spawn_blocking(std::move(write));
  if (!written) co_return std::unexpected(written.error().to_string());
  auto reload = [pool] { return accounts::load_app_settings(*pool); };
  auto reloaded = co_await runtime::spawn_blocking(std::move(reload));
  if (!reloaded) co_return std::unexpected(reloaded.error().to_string());
  co_return std::move(*reloaded);
}

}  // namespace quorel::app
