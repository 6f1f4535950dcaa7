#include "cloud/endpoints.hpp"
#include "cloud/signed_request.hpp"
#include "mobile/dispatch.hpp"

#include <chrono>

namespace quorel::mobile {

namespace {

// The registration carries the phone's push token: https only, plain http only to the loopback.
bool push_base_allowed(std::string_view base) {
  auto parts = cloud::parse_url_parts(base);
  if (!parts) return false;
  if (parts->scheme == "https") return true;
  if (parts->scheme != "http") return false;
  const auto& h = parts->host;
  return h == "localhost" || h == "[::1]" || h.starts_with("127.");
}

}  // namespace

bool register_push_token(const PushClient& client, std::string_view token, std::string_view platform,
                         std::chrono::system_clock::time_point now) {
  std::string_view base = client.base_url;
  if (base.empty()) return true;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  if (!client.signing_key || !client.http || !push_base_allowed(base)) return false;
  constexpr std::string_view kPath = "/mobile/push/register";
  const std::string body = nlohmann::json{{"platform", platform}, {"token", token}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
  net::HttpRequest req;
  req.method = "POST";
  req.url = std::string(base) + std::string(kPath);
  req.body = body;
  req.timeout = std::chrono::seconds(30);
  req.headers = cloud::signed_request_headers(*client.signing_key, client.tenant, "POST", kPath, body, now);
  auto resp = client.http->send(req);
  return resp && resp->status >= 200 && resp->status <= 299;
}

}  // namespace quorel::mobile
