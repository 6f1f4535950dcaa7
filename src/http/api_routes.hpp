// The web API's routes that are no command, declared once: the health check, the browser's
// session, sign-in and sign-out, and the event stream. The web server registers them under these
// names (web_api/routes.cpp); a client copy forwards no command of these names to its hub, whose
// answers to them are a browser's (client_runtime/forward.cpp).
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace quorel::http {

struct ApiRoute {
  std::string_view name;
  std::string path() const { return "/api/" + std::string(name); }
};

inline constexpr ApiRoute kHealthRoute{"health"};
inline constexpr ApiRoute kSessionRoute{"session"};
inline constexpr ApiRoute kLoginRoute{"login"};
inline constexpr ApiRoute kLogoutRoute{"logout"};
inline constexpr ApiRoute kEventsRoute{"events"};

inline constexpr std::array<ApiRoute, 5> kBrowserRoutes{kSessionRoute, kLogoutRoute, kHealthRoute, kEventsRoute,
                                                       kLoginRoute};

}  // namespace quorel::http
