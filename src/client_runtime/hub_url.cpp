#include "client_runtime/hub_url.hpp"

#include "cloud/endpoints.hpp"
#include "net/http_client.hpp"
#include "util/utf8.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace quorel::client_runtime {

std::expected<std::string, std::string> normalize_hub_url(std::string_view typed) {
  auto text = util::trim_white_space(typed);
  if (text.empty()) return std::unexpected(std::string("empty_url"));
  std::string url = text.find("://") == std::string_view::npos ? "http://" + std::string(text) : std::string(text);
  auto parts = cloud::parse_url_parts(url);
  if (!parts || (parts->scheme != "http" && parts->scheme != "https") || parts->host.empty()) {
    return std::unexpected(std::string("invalid_url"));
  }
  return parts->scheme + "://" + parts->host + ":" + std::to_string(parts->port.value_or(8080));
}

bool is_loopback_hub(std::string_view url) {
  const std::string host = cloud::url_host_or_empty(url);
  if (host == "localhost" || host.ends_with(".localhost") || host == "[::1]") return true;
  // The URL's serialized host writes an IPv4 address as four dotted decimal numbers.
  if (!host.starts_with("127.")) return false;
  return std::count(host.begin(), host.end(), '.') == 3 &&
         host.find_first_not_of("0123456789.") == std::string::npos;
}

std::expected<std::optional<std::string>, std::string> hub_probe(const std::string& url, ProbeTimings timings) {
  std::optional<net::HttpClient> http;
  try {
    net::HttpClientOptions o;
    o.connect_timeout = timings.connect;
    o.timeout = timings.whole;
    http.emplace(o);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  net::HttpRequest req;
  req.method = "GET";
  req.url = url + "/api/health";
  req.follow_redirects = true;
  auto reply = http->send(req);
  if (!reply) {
    // A status that came before the body stopped is an unreadable answer, not a missing one.
    if (reply.error().response_started) return std::unexpected(std::string("invalid_response"));
    return std::unexpected(std::string("network_error"));
  }
  if (reply->status < 200 || reply->status > 299) return std::unexpected("http_" + std::to_string(reply->status));
  auto body = nlohmann::json::parse(reply->body, nullptr, false);
  if (!body.is_object()) return std::unexpected(std::string("invalid_response"));
  auto status = body.find("status");
  if (status == body.end() || !status->is_string() || status->get<std::string>() != "ok") {
    return std::unexpected(std::string("invalid_response"));
  }
  auto version = body.find("version");
  if (version != body.end() && version->is_string()) return std::optional(version->get<std::string>());
  return std::optional<std::string>();
}

}  // namespace quorel::client_runtime
