#include "zuv/client.hpp"

#include "log/log.hpp"
#include "net/async_send.hpp"
#include "util/outside_text.hpp"
#include "zuv/auth.hpp"

namespace quorel::zuv {

namespace {

const std::string& client_target() {
  static const std::string t = log::target("api::client");
  return t;
}

// A user name and password written into the base address stay out of the log.
std::string without_userinfo(std::string url) {
  auto scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  auto host = scheme + 3;
  auto end = url.find_first_of("/?#", host);
  auto at = url.rfind('@', end == std::string::npos ? std::string::npos : end);
  if (at == std::string::npos || at < host) return url;
  url.erase(host, at + 1 - host);
  return url;
}

net::HttpRequest bearer_get(std::string url, const std::string& token, std::optional<std::chrono::milliseconds> timeout) {
  net::HttpRequest req;
  req.method = "GET";
  req.url = std::move(url);
  // The HTTP client writes no diagnostics, so the header never leaves this request.
  req.headers.emplace_back("Authorization", "Bearer " + token);
  req.timeout = timeout;
  return req;
}

ApiError transport(net::HttpError e) { return ApiError{ApiError::Http{std::move(e)}}; }
ApiError not_authenticated() { return ApiError{ApiError::NotAuthenticated{}}; }

}  // namespace

std::expected<ApiClient, std::string> ApiClient::create(std::string base_url, std::chrono::milliseconds timeout) {
  ApiClient c;
  try {
    net::HttpClientOptions options;
    options.timeout = timeout;
    c.http_ = std::make_shared<const net::HttpClient>(std::move(options));
  } catch (const std::exception& e) {
    return std::unexpected(std::string("zuv api client build failed: ") + e.what());
  }
  c.base_url_ = std::move(base_url);
  c.tokens_ = std::make_shared<runtime::Slot<Tokens>>(Tokens{});
  c.credentials_ = std::make_shared<runtime::Slot<Credentials>>();
  return c;
}

std::string ApiClient::url(std::string_view path) const { return server_url(base_url_, path); }

void ApiClient::set_tokens(std::string access, std::string refresh) const {
  tokens_->set(Tokens{std::move(access), std::move(refresh)});
}

void ApiClient::set_credentials(std::string username, std::string password) const {
  credentials_->set(Credentials{std::move(username), std::move(password)});
}

Tokens ApiClient::tokens() const { return tokens_->get().value_or(Tokens{}); }

std::optional<Credentials> ApiClient::credentials() const { return credentials_->get(); }

runtime::awaitable<std::expected<void, ApiError>> ApiClient::sign_in(std::string username, std::string password) const {
  auto reply = co_await zuv_login(http_, base_url_, std::move(username), std::move(password));
  if (!reply) co_return std::unexpected(ApiError{ApiError::Auth{std::move(reply.error())}});
  set_tokens(std::move(reply->access), std::move(reply->refresh));
  co_return std::expected<void, ApiError>{};
}

runtime::awaitable<std::expected<std::string, AuthError>> ApiClient::login_and_store(const Credentials& credentials) const {
  auto reply = co_await zuv_login(http_, base_url_, credentials.username, credentials.password);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  std::string access = reply->access;
  set_tokens(std::move(reply->access), std::move(reply->refresh));
  co_return access;
}

runtime::awaitable<GetResult> ApiClient::get(std::string path) const {
  co_return co_await authorized_get(std::move(path), std::nullopt);
}

runtime::awaitable<GetResult> ApiClient::get_with_timeout(std::string path, std::chrono::milliseconds timeout) const {
  co_return co_await authorized_get(std::move(path), timeout);
}

// At most three sends and two sign-ins per call: the token held (or a first sign-in), then after
// a 401 a refreshed token, then after another 401 (or a refused refresh) a fresh sign-in.
runtime::awaitable<GetResult> ApiClient::authorized_get(std::string path,
                                                        std::optional<std::chrono::milliseconds> timeout) const {
  const std::string target = url(path);

  std::string token;
  if (auto access = tokens().access) {
    token = std::move(*access);
  } else {
    auto held = credentials();
    if (!held) co_return std::unexpected(not_authenticated());
    auto signed_in = co_await login_and_store(*held);
    if (!signed_in) co_return std::unexpected(ApiError{ApiError::Auth{std::move(signed_in.error())}});
    token = std::move(*signed_in);
  }

  auto first_request = bearer_get(target, token, timeout);
  auto first = co_await net::async_send(http_, std::move(first_request));
  if (!first) co_return std::unexpected(transport(std::move(first.error())));
  if (first->status != 401) co_return std::move(*first);

  if (auto refresh = tokens().refresh) {
    auto renewed = co_await zuv_refresh_token(http_, base_url_, std::move(*refresh));
    if (renewed) {
      tokens_->write([&](std::optional<Tokens>& t) {
        if (!t) t.emplace();
        t->access = *renewed;
      });
      auto second_request = bearer_get(target, *renewed, timeout);
      auto second = co_await net::async_send(http_, std::move(second_request));
      if (!second) co_return std::unexpected(transport(std::move(second.error())));
      if (second->status != 401) co_return std::move(*second);
    }
  }

  auto held = credentials();
  if (!held) co_return std::unexpected(not_authenticated());
  auto signed_in = co_await login_and_store(*held);
  if (!signed_in) co_return std::unexpected(not_authenticated());
  auto third_request = bearer_get(target, *signed_in, timeout);
  auto third = co_await net::async_send(http_, std::move(third_request));
  if (!third) co_return std::unexpected(transport(std::move(third.error())));
  co_return std::move(*third);
}

std::expected<void, ApiError> ApiClient::read_json_with(std::string_view path, GetResult result, Decoder& decoder) const {
  if (!result) {
    log_get_failure(path, zuv::to_string(result.error()));
    return std::unexpected(std::move(result.error()));
  }
  // An error page may be large and may echo the request's token: only its short, redacted head
  // goes on into logs, ticks and events; a reader's refusal may quote the reply, so it is cleaned
  // the same way.
  const Tokens held = tokens();
  const auto login = credentials();
  const std::string access = held.access.value_or(""), refresh = held.refresh.value_or("");
  const std::string_view secrets[] = {access, refresh, login ? std::string_view(login->password) : std::string_view()};
  if (result->status != 200) {
    auto status = static_cast<std::uint16_t>(result->status);
    log_get_failure(path, "status " + std::to_string(status));
    return std::unexpected(ApiError{ApiError::BadStatus{status, util::outside_text(result->body, secrets)}});
  }
  if (auto refused = decoder.decode(result->body)) {
    auto error = decode_error(*refused, secrets);
    log_get_failure(path, "json: " + error.message);
    return std::unexpected(transport(std::move(error)));
  }
  return {};
}

void ApiClient::log_get_failure(std::string_view path, std::string_view detail) const {
  std::string curl = "curl -sS -H \"Authorization: Bearer $ZUV_TOKEN\" \"" + without_userinfo(url(path)) + "\"";
  log::debug(client_target(), "ZUV API GET failed", {{"curl", std::move(curl)}, {"detail", std::string(detail)}});
}

}  // namespace quorel::zuv
