#include "cloud/tenant_check.hpp"

#include "util/outside_text.hpp"
#include "net/http_client.hpp"
#include "runtime/runtime.hpp"
#include "cloud/endpoints.hpp"
#include "wire/json.hpp"
#include "zuv/retry.hpp"

namespace quorel::cloud {

namespace {

using CheckResult = std::expected<TenantCheckResponse, TenantCheckError>;

struct Attempt {
  std::string tenant;
  std::optional<std::string> kurum_kodu;
  std::chrono::milliseconds timeout;

  CheckResult operator()() const {
    std::optional<net::HttpClient> http;
    try {
      net::HttpClientOptions options;
      options.timeout = timeout;
      http.emplace(options);
    } catch (const std::exception&) {
      return std::unexpected(TenantCheckError{TenantCheckError::Unreachable{}});
    }
    net::HttpRequest req;
    req.url = tenant_check_url(tenant_check_base_url(), tenant, kurum_kodu);
    auto res = http->send(req);
    if (!res) return std::unexpected(TenantCheckError{TenantCheckError::Unreachable{}});
    if (res->status < 200 || res->status > 299) {
      return std::unexpected(TenantCheckError{TenantCheckError::Status{static_cast<std::uint16_t>(res->status)}});
    }
    auto decoded = wire::read_text<TenantCheckResponse>(res->body);
    if (!decoded) return std::unexpected(TenantCheckError{TenantCheckError::Invalid{util::outside_text(decoded.error().text())}});
    return std::move(*decoded);
  }
};

bool passing(const TenantCheckError& e) {
  if (std::holds_alternative<TenantCheckError::Unreachable>(e.kind)) return true;
  if (const auto* s = std::get_if<TenantCheckError::Status>(&e.kind)) return s->code == 429 || s->code >= 500;
  return false;
}

}  // namespace

std::string tenant_check_url(std::string_view base, std::string_view tenant,
                             const std::optional<std::string>& kurum_kodu) {
  std::string query = "tenant=" + net::form_urlencode(tenant);
  if (kurum_kodu) query += "&kurum_kodu=" + net::form_urlencode(*kurum_kodu);
  std::string url(base);
  // A fragment would swallow the query; the pairs go before it.
  std::string fragment;
  if (auto hash = url.find('#'); hash != std::string::npos) {
    fragment = url.substr(hash);
    url.resize(hash);
  }
  auto q = url.find('?');
  if (q == std::string::npos) {
    url += '?';
  } else if (url.back() != '?' && url.back() != '&') {
    url += '&';
  }
  return url + query + fragment;
}

runtime::awaitable<CheckResult> check_tenant(std::string tenant, std::optional<std::string> kurum_kodu,
                                             std::shared_ptr<runtime::Clock> clock, std::chrono::milliseconds timeout) {
  Attempt attempt{std::move(tenant), std::move(kurum_kodu), timeout};
  auto operation = [&attempt]() -> runtime::awaitable<CheckResult> {
    co_return co_await runtime::spawn_blocking(std::cref(attempt));
  };
  auto rule = [](const TenantCheckError& e) { return passing(e); };
  co_return co_await zuv::retry_with_policy(zuv::kDefaultRetryPolicy, *clock, operation, rule);
}

}  // namespace quorel::cloud
