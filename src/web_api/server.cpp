#include "web_api/server.hpp"

#include "http/router.hpp"
#include "http/server.hpp"
#include "log/log.hpp"
#include "web_api/routes.hpp"
#include "web_api/state.hpp"

namespace quorel::web_api {

boost::asio::awaitable<void> serve_web_server(std::shared_ptr<WebServerState> state, std::uint16_t port,
                                              std::function<void(const std::string&)> on_bind_failure,
                                              std::function<void()> on_listening) {
  static const std::string exit_target = log::target("commands");
  static const std::string server_target = log::target("web_server");
  auto listener = http::Listener::bind(state->executor, port);
  if (!listener) {
    log::warn(exit_target, "web_server exited: " + listener.error());
    if (on_bind_failure) on_bind_failure(listener.error());
    co_return;
  }
  log::info(server_target, fmt::format("web_server listening on 0.0.0.0:{}", port));
  if (on_listening) on_listening();
  std::shared_ptr<const http::Router> router = build_api_router(std::move(state));
  auto serving = listener->serve(std::move(router));
  std::string error = co_await std::move(serving);
  if (!error.empty()) log::warn(exit_target, "web_server exited: " + error);
}

}  // namespace quorel::web_api
