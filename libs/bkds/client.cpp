#include "libs/bkds/client.hpp"

#include "net/http_client.hpp"
#include "platform/paths.hpp"
#include "telemetry/crash_reporter.hpp"
#include "util/outside_text.hpp"
#include "wire/json.hpp"
#include "wire/text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <unordered_set>

namespace quorel::bkds {

namespace {

// The ministry's addresses; a setting can replace either (QUOREL_BKDS_SITE_URL, QUOREL_BKDS_API_URL).
constexpr std::string_view kDefaultSiteUrl = "https://bkds.meb.gov.tr";
constexpr std::string_view kDefaultApiUrl = "https://bkds-api.meb.gov.tr/api";
constexpr std::string_view kDesktopUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36";
constexpr std::size_t kApiErrorChars = 300;

std::string without_trailing_slash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

std::string url_from_env(const char* name, std::string_view fallback) {
  auto v = platform::env(name);
  if (v && !v->empty()) return without_trailing_slash(*v);
  return std::string(fallback);
}

BkdsHttpKind http_kind_of(net::HttpErrorKind k) {
  switch (k) {
    case net::HttpErrorKind::timeout: return BkdsHttpKind::timeout;
    case net::HttpErrorKind::resolve:
    case net::HttpErrorKind::connect:
    case net::HttpErrorKind::tls: return BkdsHttpKind::connect;
    case net::HttpErrorKind::send: return BkdsHttpKind::request;
    default: return BkdsHttpKind::other;
  }
}

class HttpTransport final : public BkdsTransport {
 public:
  HttpTransport(std::string site, std::unique_ptr<net::HttpClient> http) : site_(std::move(site)), http_(std::move(http)) {}

  std::expected<BkdsReply, BkdsError> get(const std::string& url, const std::optional<std::string>& bearer) override {
    net::HttpRequest req;
    req.method = "GET";
    req.url = url;
    req.headers = common_headers();
    if (bearer) req.headers.emplace_back("Authorization", "Bearer " + *bearer);
    return send(req);
  }

  std::expected<BkdsReply, BkdsError> post_json(const std::string& url, const std::string& json_body) override {
    net::HttpRequest req;
    req.method = "POST";
    req.url = url;
    req.headers = common_headers();
    req.headers.emplace_back("Content-Type", "application/json");
    req.body = json_body;
    return send(req);
  }

 private:
  net::Headers common_headers() const {
    return {{"Accept", "application/json"}, {"Origin", site_}, {"Referer", site_ + "/"}};
  }
  std::expected<BkdsReply, BkdsError> send(const net::HttpRequest& req) {
    auto r = http_->send(req);
    if (!r) return std::unexpected(BkdsError::http(http_kind_of(r.error().kind), r.error().message));
    return BkdsReply{r->status, std::move(r->body)};
  }

  std::string site_;
  std::unique_ptr<net::HttpClient> http_;
};

template <class T>
std::expected<T, BkdsError> read_reply(const std::string& body) {
  auto v = wire::read_text<T>(body);
  if (!v) return std::unexpected(BkdsError::bad(util::outside_text(v.error().detail())));
  return std::move(*v);
}

}  // namespace

// ---- errors --------------------------------------------------------------------------------------

std::string BkdsError::text() const {
  switch (kind) {
    case BkdsErrorKind::http: return "HTTP error: " + message;
    case BkdsErrorKind::session_expired: return "BKDS session expired; browser login required";
    case BkdsErrorKind::api: return "BKDS API error (HTTP " + std::to_string(status) + "): " + message;
    case BkdsErrorKind::transport: return "BKDS transport error: " + message;
    case BkdsErrorKind::bad_response: return "unexpected BKDS response: " + message;
  }
  return message;
}

std::string_view BkdsError::report_kind() const {
  switch (kind) {
    case BkdsErrorKind::http:
      switch (http_kind) {
        case BkdsHttpKind::timeout: return "http_timeout";
        case BkdsHttpKind::connect: return "http_connect";
        case BkdsHttpKind::request: return "http_request";
        case BkdsHttpKind::other: return "http_other";
      }
      return "http_other";
    case BkdsErrorKind::session_expired: return "session_expired";
    case BkdsErrorKind::api: return "api";
    case BkdsErrorKind::transport: return "transport";
    case BkdsErrorKind::bad_response: return "bad_response";
  }
  return "transport";
}

std::optional<long> BkdsError::report_status() const {
  if (kind == BkdsErrorKind::session_expired) return 401;
  if (kind == BkdsErrorKind::api) return status;
  return std::nullopt;
}

std::string BkdsError::detail() const {
  std::string out = text();
  for (const auto& c : causes) out += " │ " + c;
  return out;
}

bool BkdsError::retryable() const {
  if (kind == BkdsErrorKind::http) return http_kind != BkdsHttpKind::other;
  return kind == BkdsErrorKind::api && status >= 500;
}

BkdsError BkdsError::http(BkdsHttpKind k, std::string cause) {
  BkdsError e;
  e.kind = BkdsErrorKind::http;
  e.http_kind = k;
  e.message = std::move(cause);
  return e;
}
BkdsError BkdsError::expired() {
  BkdsError e;
  e.kind = BkdsErrorKind::session_expired;
  e.status = 401;
  return e;
}
BkdsError BkdsError::api(long status, std::string_view body, std::span<const std::string_view> secrets) {
  BkdsError e;
  e.kind = BkdsErrorKind::api;
  e.status = status;
  // The first 300 characters, with any credential the server echoed taken out (before the cut, so
  // no piece of a token that straddles it stays).
  e.message = wire::take_chars(util::outside_text(body, secrets), kApiErrorChars);
  return e;
}
BkdsError BkdsError::transport_error(std::string cause) {
  BkdsError e;
  e.kind = BkdsErrorKind::transport;
  e.message = std::move(cause);
  return e;
}
BkdsError BkdsError::bad(std::string cause) {
  BkdsError e;
  e.kind = BkdsErrorKind::bad_response;
  e.message = std::move(cause);
  return e;
}

// ---- transport -----------------------------------------------------------------------------------

std::string bkds_site_url() { return url_from_env("QUOREL_BKDS_SITE_URL", kDefaultSiteUrl); }
std::string bkds_api_url() { return url_from_env("QUOREL_BKDS_API_URL", kDefaultApiUrl); }

std::expected<std::shared_ptr<BkdsTransport>, BkdsError> bkds_transport_defaults(std::string site_url) {
  net::HttpClientOptions options;
  options.user_agent = std::string(kDesktopUserAgent);
  options.timeout = std::chrono::seconds(30);
  options.connect_timeout = std::chrono::seconds(10);
  try {
    auto http = std::make_unique<net::HttpClient>(std::move(options));
    return std::make_shared<HttpTransport>(without_trailing_slash(std::move(site_url)), std::move(http));
  } catch (const std::exception& e) {
    return std::unexpected(BkdsError::http(BkdsHttpKind::other, e.what()));
  }
}

// ---- client --------------------------------------------------------------------------------------

BkdsClient::BkdsClient(std::shared_ptr<BkdsTransport> transport, std::string api_base, std::string refresh_token)
    : transport_(std::move(transport)), base_(without_trailing_slash(std::move(api_base))), refresh_(std::move(refresh_token)) {}

std::expected<void, BkdsError> BkdsClient::refresh() {
  auto reply = transport_->post_json(base_ + "/users/login/refresh/", nlohmann::json{{"refresh", refresh_}}.dump());
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (reply->status == 400 || reply->status == 401) return std::unexpected(BkdsError::expired());
  const std::string_view secrets[] = {refresh_, access_};
  if (reply->status < 200 || reply->status > 299)
    return std::unexpected(BkdsError::api(reply->status, reply->body, secrets));
  auto r = read_reply<BkdsRefreshResponse>(reply->body);
  if (!r) return std::unexpected(BkdsError::bad(util::redact_secrets(std::move(r.error().message), secrets)));
  access_ = std::move(r->access);
  if (r->refresh) refresh_ = std::move(*r->refresh);
  return {};
}

std::expected<std::string, BkdsError> BkdsClient::get_ok(const std::string& path_and_query) {
  auto reply = transport_->get(base_ + path_and_query, access_);
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (reply->status == 401) return std::unexpected(BkdsError::expired());
  const std::string_view secrets[] = {access_, refresh_};
  if (reply->status < 200 || reply->status > 299)
    return std::unexpected(BkdsError::api(reply->status, reply->body, secrets));
  return std::move(reply->body);
}

std::expected<std::string, BkdsError> BkdsClient::institution() {
  auto body = get_ok("/users/get-data/");
  if (!body) return std::unexpected(std::move(body.error()));
  auto data = read_reply<GetDataResponse>(*body);
  if (!data) return std::unexpected(std::move(data.error()));
  return std::move(data->rem.uuid);
}

std::expected<BkdsSession, BkdsError> bkds_session_step(std::shared_ptr<BkdsTransport> transport, std::string api_base,
                                                        std::string refresh_token) {
  auto client = std::make_shared<BkdsClient>(std::move(transport), std::move(api_base), std::move(refresh_token));
  if (auto r = client->refresh(); !r) return std::unexpected(std::move(r.error()));
  auto rem = client->institution();
  if (!rem) return std::unexpected(std::move(rem.error()));
  return BkdsSession{std::move(client), std::move(*rem)};
}

std::string daily_activity_path(std::string_view institution, std::string_view first_day, std::string_view last_day,
                                int page) {
  return "/activity/daily-activity/each-individual/?rem=" + net::url_encode(institution) +
         "&start_date=" + net::url_encode(first_day) + "&end_date=" + net::url_encode(last_day) +
         "&page=" + std::to_string(page) + "&page_size=" + std::to_string(kDailyActivityPageSize);
}

std::expected<std::vector<DailyActivityRow>, BkdsError> bkds_fetch_daily_activity(BkdsClient& client,
                                                                                  std::string_view institution,
                                                                                  std::string_view first_day,
                                                                                  std::string_view last_day) {
  std::vector<DailyActivityRow> rows;
  for (int page = 1;; ++page) {
    auto body = client.get_ok(daily_activity_path(institution, first_day, last_day, page));
    if (!body) return std::unexpected(std::move(body.error()));
    auto p = read_reply<DrfPage>(*body);
    if (!p) return std::unexpected(std::move(p.error()));
    bool had_row = !p->results.empty();
    for (auto& row : p->results) {
      BkdsRowTimes times;
      std::string why;
      if (!bkds_row_times(row, times, why)) return std::unexpected(BkdsError::bad(why));
      rows.push_back(std::move(row));
    }
    if (!had_row || static_cast<std::int64_t>(rows.size()) >= p->count) break;
  }
  return rows;
}

std::vector<DailyActivityRow> bkds_dedupe_individuals(std::vector<DailyActivityRow> rows) {
  std::unordered_set<std::string> seen;
  std::vector<DailyActivityRow> out;
  out.reserve(rows.size());
  for (auto& r : rows) {
    if (seen.insert(r.individual_uuid.str()).second) out.push_back(std::move(r));
  }
  return out;
}

bool is_loopback_base_url(std::string_view url) {
  auto scheme = url.find("://");
  if (scheme == std::string_view::npos || scheme == 0) return false;
  std::string_view rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  std::string_view host;
  if (!rest.empty() && rest.front() == '[') {
    auto close = rest.find(']');
    if (close == std::string_view::npos) return false;
    host = rest.substr(1, close - 1);
    return host == "::1" || host == "0:0:0:0:0:0:0:1";
  }
  host = rest.substr(0, rest.find(':'));
  std::string lower(host);
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "localhost") return true;
  // A dotted IPv4 address of four numbers whose first is 127.
  int parts = 0;
  std::size_t start = 0;
  std::string first;
  while (start <= lower.size()) {
    auto dot = lower.find('.', start);
    std::string part = lower.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (part.empty() || part.size() > 3 || !std::ranges::all_of(part, [](char c) { return c >= '0' && c <= '9'; }) ||
        std::stoi(part) > 255)
      return false;
    if (parts == 0) first = part;
    ++parts;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts == 4 && std::stoi(first) == 127;
}

void report_integration_failure(std::string_view integration, std::string_view stage, std::string_view kind,
                                std::optional<long> status, std::string_view detail) {
  auto client = telemetry::crash_client();
  if (!client) return;
  telemetry::Event event;
  event.level = telemetry::Level::error;
  event.message = std::string(integration) + " " + std::string(stage) + " failed: " + std::string(kind);
  event.tags["integration"] = std::string(integration);
  event.tags["stage"] = std::string(stage);
  event.tags["error_kind"] = std::string(kind);
  if (status) event.tags["http_status"] = std::to_string(*status);
  event.extra["detail"] = util::outside_text(detail);
  client->capture_event(std::move(event));
}

std::optional<std::string> bkds_connect_error_text(const BkdsError& error, bool report) {
  if (error.kind == BkdsErrorKind::session_expired) return std::nullopt;
  if (report) report_integration_failure("bkds", "connect", error.report_kind(), error.report_status(), error.detail());
  return "BKDS oturumu yenilenemedi: " + error.text();
}

}  // namespace quorel::bkds
