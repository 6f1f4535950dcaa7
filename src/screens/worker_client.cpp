#include "screens/worker_client.hpp"

#include "util/outside_text.hpp"

#include "cloud/worker.hpp"
#include "util/utf8.hpp"
#include "wire/json.hpp"
#include "net/credentials.hpp"

#include <algorithm>
#include <cctype>

namespace quorel::screens {

namespace {

constexpr std::chrono::milliseconds kWorkerConnectTimeout{10000};
constexpr std::size_t kOutsideBodyLimit = 512;

enum class BodyOnFailure { read, skip };

struct RouteAnswer {
  long status = 0;
  std::string body;
  std::vector<std::string> sent_credentials;  // the signature the request carried, kept out of error texts
};

std::string lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  // 127.0.0.0/8 written as a dotted quad.
  if (!host.starts_with("127.")) return false;
  int dots = 0;
  for (char c : host) {
    if (c == '.') ++dots;
    else if (c < '0' || c > '9') return false;
  }
  return dots == 3;
}

// Host of "scheme://[userinfo@]host[:port][/...]".
std::string url_host(std::string_view rest) {
  auto end = rest.find_first_of("/?#");
  auto authority = rest.substr(0, end);
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.starts_with("[")) {
    auto close = authority.find(']');
    return lower(authority.substr(0, close == std::string_view::npos ? authority.size() : close + 1));
  }
  return lower(authority.substr(0, authority.find(':')));
}

std::expected<RouteAnswer, WorkerError> send_signed(const cloud::ScreenWorkerClient& client, const char* method,
                                                    const std::string& path, const std::string& body) {
  net::HttpRequest req;
  req.method = method;
  req.url = client.base_url + path;
  req.headers = cloud::screen_worker_signed_request(client, req.method, path, body);
  req.body = body;
  req.timeout = cloud::kWorkerRequestTimeout;
  req.connect_timeout = kWorkerConnectTimeout;
  auto res = client.http->send(req);
  if (!res) return std::unexpected(WorkerError{WorkerError::Http{res.error().message}});
  return RouteAnswer{res->status, std::move(res->body), net::sent_credentials(req.headers)};
}

WorkerError failed_status(const RouteAnswer& a, bool conflict_mapped, BodyOnFailure body) {
  if (a.status == 401) return WorkerError{WorkerError::Unauthorized{}};
  if (a.status == 429) return WorkerError{WorkerError::RateLimited{}};
  if (a.status == 409 && conflict_mapped) return WorkerError{WorkerError::Conflict{}};
  std::string text = "status " + std::to_string(a.status);
  if (body == BodyOnFailure::read) text += ": " + outside_body_text(a.body, a.sent_credentials);
  return WorkerError{WorkerError::Server{std::move(text)}};
}

std::expected<RegisterResp, WorkerError> read_register_resp(const std::string& body) {
  auto parsed = wire::read_text<RegisterResp>(body);
  if (!parsed) return std::unexpected(WorkerError{WorkerError::ResponseParse{util::outside_text(parsed.error().text())}});
  return std::move(*parsed);
}

}  // namespace

std::string outside_body_text(std::string_view body, const std::vector<std::string>& secrets) {
  // Control characters would break the log line and the error text; the cut and the redaction
  // of credentials are those of every outside body.
  std::string clean;
  std::size_t i = 0;
  while (i < body.size() && clean.size() <= 4 * kOutsideBodyLimit) {
    char32_t c = util::decode_utf8(body, i);
    if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0)) c = U'\uFFFD';
    util::append_utf8(clean, c);
  }
  return util::outside_text(clean, secrets);
}

std::expected<cloud::ScreenWorkerClient, WorkerError> worker_client_for(std::string_view base_url, std::string tenant,
                                                                        const config::Key32& signing_key) {
  std::string scheme_checked = lower(base_url.substr(0, std::min<std::size_t>(base_url.size(), 8)));
  bool https = scheme_checked.starts_with("https://");
  bool http = scheme_checked.starts_with("http://");
  if (!https && !(http && loopback_host(url_host(base_url.substr(7))))) {
    return std::unexpected(
        WorkerError{WorkerError::Http{"worker address must use https (plain http only to the loopback)"}});
  }
  try {
    return cloud::screen_worker_client_new(base_url, std::move(tenant), signing_key);
  } catch (const std::exception& e) {
    return std::unexpected(WorkerError{WorkerError::Http{e.what()}});
  }
}

std::expected<RegisterResp, WorkerError> worker_register(const cloud::ScreenWorkerClient& client,
                                                         const ScreenRegistration& body) {
  auto sent = send_signed(client, "POST", "/screens/register", wire::write(body));
  if (!sent) return std::unexpected(sent.error());
  if (sent->status == 200 || sent->status == 201) return read_register_resp(sent->body);
  return std::unexpected(failed_status(*sent, true, BodyOnFailure::read));
}

std::expected<RegisterResp, WorkerError> worker_rotate(const cloud::ScreenWorkerClient& client,
                                                       const ScreenCodeRotation& body) {
  auto sent = send_signed(client, "POST", "/screens/rotate", wire::write(body));
  if (!sent) return std::unexpected(sent.error());
  if (sent->status == 200) return read_register_resp(sent->body);
  return std::unexpected(failed_status(*sent, true, BodyOnFailure::skip));
}

std::expected<void, WorkerError> worker_delete(const cloud::ScreenWorkerClient& client, std::string_view access_code,
                                               const ProducerTokenField& body) {
  auto sent = send_signed(client, "DELETE", "/screens/" + net::url_encode(access_code), wire::write(body));
  if (!sent) return std::unexpected(sent.error());
  if (sent->status == 200 || sent->status == 204 || sent->status == 404) return {};
  return std::unexpected(failed_status(*sent, false, BodyOnFailure::skip));
}

}  // namespace quorel::screens
