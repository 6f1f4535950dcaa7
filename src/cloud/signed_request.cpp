#include "cloud/signed_request.hpp"

#include "platform/paths.hpp"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <stdexcept>

namespace quorel::cloud {

namespace {

std::string sha256_hex(std::string_view bytes) {
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &len, EVP_sha256(), nullptr);
  return config::to_hex(digest.data(), len);
}

}  // namespace

ScreenWorkerClient screen_worker_client_new(std::string_view base_url, std::string tenant,
                                            const config::Key32& signing_key) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  ScreenWorkerClient c;
  c.base_url = std::string(base_url);
  c.tenant = std::move(tenant);
  c.signing_key = signing_key;
  c.http = std::make_shared<const net::HttpClient>();
  return c;
}

std::string encode_tenant(std::string_view tenant) { return net::url_encode(tenant); }

std::string signing_timestamp(std::chrono::system_clock::time_point t) {
  auto secs = std::chrono::floor<std::chrono::seconds>(t);
  auto day = std::chrono::floor<std::chrono::days>(secs);
  std::chrono::year_month_day ymd{day};
  std::chrono::hh_mm_ss hms{secs - day};
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d+00:00", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return buf;
}

std::string hmac_sha256_hex(const config::Key32& key, std::string_view message) {
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> mac{};
  unsigned int len = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
            message.size(), mac.data(), &len)) {
    throw std::runtime_error("HMAC-SHA256 unavailable");
  }
  return config::to_hex(mac.data(), len);
}

std::string sign_worker_request(const config::Key32& key, std::string_view method, std::string_view path,
                                std::string_view encoded_tenant, std::string_view timestamp, std::string_view body) {
  std::string message;
  message.reserve(method.size() + path.size() + encoded_tenant.size() + timestamp.size() + 64 + 4);
  message.append(method).append("\n").append(path).append("\n").append(encoded_tenant).append("\n");
  message.append(timestamp).append("\n").append(sha256_hex(body));
  return hmac_sha256_hex(key, message);
}

net::Headers screen_worker_signed_request(const ScreenWorkerClient& client, std::string_view method,
                                          std::string_view path, std::string_view body,
                                          std::chrono::system_clock::time_point now) {
  return signed_request_headers(client.signing_key, client.tenant, method, path, body, now);
}

net::Headers signed_request_headers(const config::Key32& key, std::string_view plain_tenant, std::string_view method,
                                    std::string_view path, std::string_view body,
                                    std::chrono::system_clock::time_point now) {
  auto tenant = encode_tenant(plain_tenant);
  auto timestamp = signing_timestamp(now);
  auto signature = sign_worker_request(key, method, path, tenant, timestamp, body);
  net::Headers h;
  h.emplace_back("x-tenant", std::move(tenant));
  h.emplace_back("x-timestamp", std::move(timestamp));
  h.emplace_back("x-signature", std::move(signature));
  h.emplace_back("content-type", "application/json");
  return h;
}

net::HttpRequest signed_post_request(const config::Key32& key, std::string_view tenant, std::string_view base,
                                     std::string_view path, std::string body, std::chrono::milliseconds timeout,
                                     std::chrono::system_clock::time_point now) {
  net::HttpRequest req;
  req.method = "POST";
  req.url = std::string(base) + std::string(path);
  req.headers = signed_request_headers(key, tenant, "POST", path, body, now);
  req.body = std::move(body);
  req.timeout = timeout;
  return req;
}

std::string ScreenWorkerError::to_string() const {
  struct Visit {
    std::string operator()(const Http& e) const { return "http: " + e.message; }
    std::string operator()(const Conflict&) const { return "conflict (409)"; }
    std::string operator()(const Unauthorized&) const { return "unauthorized (401)"; }
    std::string operator()(const RateLimited&) const { return "rate limited (429)"; }
    std::string operator()(const Server& e) const { return "server: " + e.message; }
    std::string operator()(const ResponseParse& e) const { return "response parse: " + e.message; }
  };
  return std::visit(Visit{}, kind);
}

std::expected<config::Key32, std::string> service_signing_key(const config::KeyFolder& folder) {
  constexpr std::string_view kMissing = "service key not configured (QUOREL_SERVICE_KEY or service_key in keys.json)";
  if (auto v = platform::env("QUOREL_SERVICE_KEY"); v && !v->empty()) {
    if (auto k = config::parse_key_hex(*v)) return *k;
    return std::unexpected(std::string("QUOREL_SERVICE_KEY must be 64 hexadecimal characters"));
  }
  if (!folder.keys_text) return std::unexpected(std::string(kMissing));
  auto stored = nlohmann::json::parse(*folder.keys_text, nullptr, false);
  if (!stored.is_object() || !stored.contains("service_key")) return std::unexpected(std::string(kMissing));
  const auto& member = stored["service_key"];
  if (member.is_string()) {
    if (auto k = config::parse_key_hex(member.get<std::string>())) return *k;
  }
  return std::unexpected(std::string("service_key in keys.json must be 64 hexadecimal characters"));
}

}  // namespace quorel::cloud
