// The errors of the Zuv server client and their texts (the error strings of the commands that
// talk to the server, and what the sync logs).
#pragma once

#include "net/http_client.hpp"

#include <cstdint>
#include <string>
#include <variant>

namespace quorel::zuv {

// The HTTP client's error is kept whole: its kind tells passing failures from lasting ones.
struct ZuvAuthError {
  struct Http { net::HttpError error; };     // "http: <error>"
  struct InvalidCredentials {};               // "invalid credentials"
  struct InvalidRefreshToken {};              // "invalid refresh token"
  struct Server { std::string message; };     // "server error: <message>"
  std::variant<Http, InvalidCredentials, InvalidRefreshToken, Server> kind;
};

struct ZuvError {
  struct Http { net::HttpError error; };                            // "http: <error>"
  struct Auth { ZuvAuthError error; };                              // "auth: <auth error>"
  struct NotAuthenticated {};                                       // "not authenticated"
  struct BadStatus { std::uint16_t status = 0; std::string body; };  // "bad status <n>: <body>"
  std::variant<Http, Auth, NotAuthenticated, BadStatus> kind;
};

std::string to_string(const ZuvAuthError& e);
std::string to_string(const ZuvError& e);

}  // namespace quorel::zuv
