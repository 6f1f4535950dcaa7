#include "zuv/auth.hpp"

#include "util/outside_text.hpp"
#include "net/async_send.hpp"
#include "wire/json.hpp"

namespace quorel::zuv {

std::string server_url(std::string_view base_url, std::string_view path) {
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  std::string url(base_url);
  url += path;
  return url;
}

net::HttpError decode_error(std::string_view reader_text, std::span<const std::string_view> secrets) {
  return net::HttpError{net::HttpErrorKind::decode,
                        "error decoding response body: " + util::outside_text(reader_text, secrets), true};
}

namespace {

net::HttpRequest json_post(std::string url, std::string body) {
  net::HttpRequest req;
  req.method = "POST";
  req.url = std::move(url);
  req.headers.emplace_back("Content-Type", "application/json");
  req.body = std::move(body);
  return req;
}

// 200: the decoded body; 400/401: `refused`; other statuses: Server; failures: Http.
// `secret`: what the request carried (the password or the refresh token), taken out of a reader's
// refusal that quotes the reply.
template <class T>
std::expected<T, AuthError> answer(std::expected<net::HttpResponse, net::HttpError> sent, AuthError refused,
                                   std::string_view secret) {
  if (!sent) return std::unexpected(AuthError{AuthError::Http{std::move(sent.error())}});
  if (sent->status == 400 || sent->status == 401) return std::unexpected(std::move(refused));
  if (sent->status != 200)
    return std::unexpected(AuthError{AuthError::Server{"status " + std::to_string(sent->status)}});
  auto decoded = wire::read_text<T>(sent->body);
  const std::string_view secrets[] = {secret};
  if (!decoded) return std::unexpected(AuthError{AuthError::Http{decode_error(decoded.error().text(), secrets)}});
  return std::move(*decoded);
}

}  // namespace

runtime::awaitable<std::expected<LoginResponse, AuthError>> zuv_login(std::shared_ptr<const net::HttpClient> http,
                                                                     std::string base_url, std::string username,
                                                                     std::string password) {
  LoginRequest body{std::move(username), std::move(password)};
  auto req = json_post(server_url(base_url, kLoginPath), wire::write(body));
  auto sent = co_await net::async_send(std::move(http), std::move(req));
  co_return answer<LoginResponse>(std::move(sent), AuthError{AuthError::InvalidCredentials{}}, body.password);
}

runtime::awaitable<std::expected<std::string, AuthError>> zuv_refresh_token(std::shared_ptr<const net::HttpClient> http,
                                                                           std::string base_url, std::string refresh) {
  RefreshRequest body{std::move(refresh)};
  auto req = json_post(server_url(base_url, kRefreshPath), wire::write(body));
  auto sent = co_await net::async_send(std::move(http), std::move(req));
  auto decoded = answer<RefreshResponse>(std::move(sent), AuthError{AuthError::InvalidRefreshToken{}}, body.refresh);
  if (!decoded) co_return std::unexpected(std::move(decoded.error()));
  co_return std::move(decoded->access);
}

}  // namespace quorel::zuv
