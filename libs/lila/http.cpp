#include "libs/lila/http.hpp"

#include "libs/lila/parse.hpp"
#include "net/async_send.hpp"
#include "util/outside_text.hpp"
#include "util/utf8.hpp"
#include "net/credentials.hpp"

#include <curl/curl.h>

#include <cctype>
#include <stdexcept>

namespace quorel::lila {

namespace {

// The absolute address of a Location header, resolved against the address that sent it.
std::optional<std::string> resolve_location(const std::string& current, const std::string& location) {
  CURLU* h = curl_url();
  if (!h) return std::nullopt;
  std::optional<std::string> out;
  if (curl_url_set(h, CURLUPART_URL, current.c_str(), 0) == CURLUE_OK &&
      curl_url_set(h, CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* url = nullptr;
    if (curl_url_get(h, CURLUPART_URL, &url, 0) == CURLUE_OK && url) {
      out = std::string(url);
      curl_free(url);
    }
  }
  curl_url_cleanup(h);
  return out;
}

bool is_redirect(long status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

}  // namespace

LilaHttp::LilaHttp(std::string origin, LilaHttpOptions options) : origin_(std::move(origin)) {
  net::HttpClientOptions o;
  o.cookies = true;
  o.timeout = options.timeout;
  o.connect_timeout = options.connect_timeout;
  o.ca_file = std::move(options.ca_file);
  client_ = std::make_shared<const net::HttpClient>(std::move(o));
}

runtime::awaitable<LilaResult<LilaReply>> LilaHttp::send(net::HttpRequest request) {
  request.follow_redirects = false;
  for (int hops = 0;; ++hops) {
    auto resp = co_await net::async_send(client_, request);
    if (!resp) co_return std::unexpected(LilaError::http(resp.error().message));
    auto location = resp->header("Location");
    if (!is_redirect(resp->status) || !location) {
      LilaReply reply{resp->status, resp->effective_url.empty() ? request.url : resp->effective_url,
                      lossy_utf8(resp->body)};
      co_return reply;
    }
    if (hops >= kLilaMaxRedirects)
      co_return std::unexpected(LilaError::http("Maximum (" + std::to_string(kLilaMaxRedirects) + ") redirects followed"));
    auto next = resolve_location(request.url, *location);
    if (!next) co_return std::unexpected(LilaError::http("redirect to an unreadable address refused: " + *location));
    auto parsed = parse_url(*next);
    if (!parsed || parsed->origin() != origin_) {
      std::string where = util::outside_text(parsed ? parsed->origin() : *next);
      co_return std::unexpected(LilaError::http("redirect to another origin refused: " + where));
    }
    if (resp->status == 303 || ((resp->status == 301 || resp->status == 302) && request.method == "POST")) {
      request.method = "GET";
      request.body.clear();
      std::erase_if(request.headers, [](const auto& h) {
        std::string name = h.first;
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return name == "content-type";
      });
    }
    request.url = std::move(*next);
  }
}

void LilaHttp::add_secret(std::string secret) {
  if (!secret.empty()) secrets_.push_back(std::move(secret));
}

std::vector<std::string> LilaHttp::secrets() const {
  auto out = secrets_;
  for (auto& v : net::cookie_values(*client_)) out.push_back(std::move(v));
  return out;
}

std::string form_body(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [k, v] : fields) {
    if (!out.empty()) out.push_back('&');
    out += net::form_urlencode(k) + "=" + net::form_urlencode(v);
  }
  return out;
}

std::string lossy_utf8(std::string_view bytes) {
  if (util::is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t ok = util::utf8_valid_up_to(bytes.substr(i));
    out.append(bytes.substr(i, ok));
    i += ok;
    if (i < bytes.size()) {
      // One replacement per invalid sequence: the lead byte and the continuation bytes after it.
      ++i;
      while (i < bytes.size() && (static_cast<unsigned char>(bytes[i]) & 0xC0) == 0x80) ++i;
      util::append_utf8(out, 0xFFFD);
    }
  }
  return out;
}

std::string_view skip_leading_white_space(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t at = i;
    if (!util::is_white_space(util::decode_utf8(text, i))) return text.substr(at);
  }
  return {};
}

}  // namespace quorel::lila
