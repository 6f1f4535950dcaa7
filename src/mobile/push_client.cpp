#include "cloud/endpoints.hpp"
#include "cloud/signed_request.hpp"
#include "mobile/dispatch.hpp"

#include <chrono>

namespace quorel::mobile {

bool register_push_token(const PushClient& client, std::string_view token, std::string_view platform,
                         std::chrono::system_clock::time_point now) {
  std::string_view base = client.base_url;
  if (base.empty()) return true;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  // The registration carries the phone's push token.
  if (!client.signing_key || !client.http || !cloud::private_base_allowed(base)) return false;
  constexpr std::string_view kPath = "/mobile/push/register";
  const std::string body = nlohmann::json{{"platform", platform}, {"token", token}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto req = cloud::signed_post_request(*client.signing_key, client.tenant, base, kPath, body,
                                        std::chrono::seconds(30), now);
  auto resp = client.http->send(req);
  return resp && resp->status >= 200 && resp->status <= 299;
}

}  // namespace quorel::mobile
