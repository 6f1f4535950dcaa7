// Sign-in to the Zuv server and renewal of the access token. Both exchanges hold no state, do
// not retry and log nothing; the tokens are opaque texts to them.
#pragma once

#include "net/http_client.hpp"
#include "runtime/condition.hpp"
#include "zuv/records.hpp"

#include <expected>
#include <memory>
#include <string>
#include <span>
#include <string_view>

namespace quorel::zuv {

inline constexpr std::string_view kLoginPath = "/api/users/login/";
inline constexpr std::string_view kRefreshPath = "/api/users/login/refresh/";

// The base address without any trailing "/", then the path as given.
std::string server_url(std::string_view base_url, std::string_view path);

// POST of the user name and password; status 200 gives both tokens, 400 and 401
// InvalidCredentials, any other status Server ("status <n>"), a failed exchange or an undecodable
// reply Http. The request carries no time-out of its own: the client's apply.
runtime::awaitable<std::expected<LoginResponse, AuthError>> zuv_login(std::shared_ptr<const net::HttpClient> http,
                                                                     std::string base_url, std::string username,
                                                                     std::string password);

// POST of the refresh token; status 200 gives a new access token (the refresh token stays the
// caller's), 400 and 401 InvalidRefreshToken, otherwise as zuv_login.
runtime::awaitable<std::expected<std::string, AuthError>> zuv_refresh_token(std::shared_ptr<const net::HttpClient> http,
                                                                           std::string base_url, std::string refresh);

// The HTTP client's error for a reply body that its reader refused.
net::HttpError decode_error(std::string_view reader_text, std::span<const std::string_view> secrets = {});

}  // namespace quorel::zuv
