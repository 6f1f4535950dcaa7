#include "mobile/link.hpp"

#include "util/outside_text.hpp"

#include "cloud/endpoints.hpp"
#include "cloud/signed_request.hpp"
#include "db/pool.hpp"
#include "db/queries/row.hpp"
#include "db/queries/settings_rows.hpp"
#include "mobile/server_key.hpp"
#include "net/http_client.hpp"
#include "wire/json.hpp"
#include "wire/text.hpp"
#include "net/credentials.hpp"

#include <nlohmann/json.hpp>

namespace quorel::mobile {

namespace {

constexpr std::string_view kRegisterFailed = "worker_register_failed: ";

std::string register_http_error(std::string_view text) {
  return std::string(kRegisterFailed) + "http: " + std::string(text);
}

}  // namespace

std::expected<MobileProvisioningInfo, std::string> register_mobile_link(
    std::string_view base_url, db::Pool& pool, const config::Key32& master_key, const config::Key32& signing_key,
    const net::HttpClient& http, std::chrono::system_clock::time_point now) {
  auto tenant = db::load_tenant(pool);
  if (!tenant) return std::unexpected(tenant.error());
  auto key = load_mobile_e2e_key(pool, master_key);
  if (!key) return std::unexpected(key.error());

  std::string_view base = base_url;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  // The answer carries the relay producer token.
  if (!cloud::private_base_allowed(base)) {
    return std::unexpected(register_http_error("mobile service address must use https (plain http only to the loopback)"));
  }

  // Written once: these exact bytes are hashed for the signature and sent.
  nlohmann::ordered_json body_json;
  body_json["server_pub_key"] = wire::hex_encode(key->public_key.data(), key->public_key.size());
  body_json["server_pub_key_fingerprint"] = mobile_key_fingerprint(key->public_key);
  body_json["tenant_label"] = *tenant;
  const std::string body = body_json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

  auto req =
      cloud::signed_post_request(signing_key, *tenant, base, kMobileRegisterPath, body, kMobileRegisterTimeout, now);
  auto resp = http.send(req);
  if (!resp) return std::unexpected(register_http_error(resp.error().message));
  if (resp->status < 200 || resp->status > 299) {
    return std::unexpected(std::string(kRegisterFailed) + "status " + std::to_string(resp->status));
  }
  auto answer = wire::read_text<MobileRegisterResp>(resp->body);
  if (!answer)
    return std::unexpected(
        register_http_error("decode: " + util::outside_text(answer.error().text(), net::sent_credentials(req.headers))));

  db::MobileLinkRow row{answer->access_code, answer->producer_jwt, answer->relay_url, answer->presence_url,
                        answer->code};
  auto stored = db::on_pool(pool, [&](db::Connection& c) {
    return c.execute(
        "INSERT OR REPLACE INTO mobile_link (id, access_code, producer_jwt, relay_url, presence_url, install_code) "
        "VALUES (1, ?1, ?2, ?3, ?4, ?5)",
        row.access_code, row.producer_jwt, row.relay_url, row.presence_url, row.install_code);
  });
  if (!stored) return std::unexpected(stored.error());
  return build_mobile_provisioning(row, key->public_key, *tenant);
}

}  // namespace quorel::mobile
