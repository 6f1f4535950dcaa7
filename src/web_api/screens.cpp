#include "web_api/screens.hpp"

#include "cloud/endpoints.hpp"
#include "commands/screens.hpp"
#include "commands/setup.hpp"
#include "http/responses.hpp"
#include "log/log.hpp"
#include "screens/records.hpp"
#include "web_api/responses.hpp"
#include "web_api/routes.hpp"
#include "web_api/shared.hpp"
#include "web_api/state.hpp"
#include "web_api/web_form.hpp"

#include <array>

namespace quorel::web_api {

namespace {

const std::string& screens_api_target() {
  static const std::string t = log::target("web_server::api_screens");
  return t;
}

commands::ScreenDeps screen_web_deps(const WebServerState& s) {
  commands::ScreenDeps d;
  d.pool = s.pool;
  d.master_key = s.master_key;
  d.registry = s.screen_registry->get().value_or(nullptr);
  d.signing_key = commands::setup_context().signing_key;
  d.worker_url = cloud::quorel_worker_url();
  return d;
}

commands::ScreenAudit screen_web_audit(std::shared_ptr<WebServerState> s, WebSession session) {
  return [s = std::move(s), session = std::move(session)](std::string_view action, nlohmann::json data) {
    record_web_audit(*s, session, action, std::move(data));
  };
}

// Every failure of the state routes is one answer; the text goes to the log only.
http::Response screen_state_route_failure(std::string_view prefix, const std::string& error) {
  log::error(screens_api_target(), std::string(prefix) + error);
  return http::internal_error();
}

template <class Command, class Body, class F>
void screen_route(http::Router& router, const std::shared_ptr<WebServerState>& state, F f) {
  register_async_route_of<Command>(router, state,
                               [f](std::shared_ptr<WebServerState> s, WebSession session,
                                   http::Request req) -> boost::asio::awaitable<http::Response> {
                                 auto body = http::read_json_body<Body>(req);
                                 if (!body) co_return std::move(body.error());
                                 co_return co_await f(std::move(s), std::move(session), std::move(*body));
                               });
}

}  // namespace

http::Response screens_api_error_response(std::string_view error) {
  static constexpr std::array<std::string_view, 11> kShown = {
      "name_empty",           "password_empty",          "tenant_required",
      "educator_uuid_missing", "educator_not_found",     "educator_role_invalid",
      "educator_camera_unlinked", "exit_extra_min_out_of_range", "flash_duration_s_out_of_range",
      "sound_volume_out_of_range", "sound_tone_invalid"};
  for (auto code : kShown) {
    if (error == code) return http::Response::json(400, nlohmann::json{{"error", code}}.dump());
  }
  log::error(screens_api_target(), "screen api unexpected error", {{"error", std::string(error)}});
  return http::internal_error();
}

void register_screen_routes(http::Router& router, const std::shared_ptr<WebServerState>& state) {
  register_pool_step_route<commands::ListScreens, &commands::screen_steps::list_screens>(router, state);
  screen_route<commands::GetScreen, screens::ScreenIdBody>(
      router, state,
      [](std::shared_ptr<WebServerState> s, WebSession, screens::ScreenIdBody b) -> boost::asio::awaitable<http::Response> {
        auto run = commands::run_get_screen(screen_web_deps(*s), b.id);
        co_return json_or_internal_error(co_await std::move(run));
      });
  // The registry's statuses, the desktop's step on the server's registry: no database.
  register_async_route_of<commands::ListScreenRuntime>(
      router, state,
      [](std::shared_ptr<WebServerState> s, WebSession, http::Request) -> boost::asio::awaitable<http::Response> {
        co_return web_form_value<commands::ListScreenRuntime>(
            commands::run_list_screen_runtime(s->screen_registry->get().value_or(nullptr)));
      });
  register_pool_step_route<commands::GetNetworkInfo, &commands::screen_steps::network_info>(router, state);

  screen_route<commands::CreateScreen, screens::CreateScreenBody>(
      router, state,
      [](std::shared_ptr<WebServerState> s, WebSession session,
         screens::CreateScreenBody b) -> boost::asio::awaitable<http::Response> {
        auto deps = screen_web_deps(*s);
        auto run = commands::run_create_screen(std::move(deps), std::move(b.input), screen_web_audit(s, session));
        auto made = co_await std::move(run);
        if (!made) co_return screens_api_error_response(made.error());
        co_return http::Response::json(200, wire::write(*made));
      });
  screen_route<commands::UpdateScreen, screens::UpdateScreenBody>(
      router, state,
      [](std::shared_ptr<WebServerState> s, WebSession session,
         screens::UpdateScreenBody b) -> boost::asio::awaitable<http::Response> {
        auto run = commands::run_update_screen(screen_web_deps(*s), b.id, std::move(b.input), screen_web_audit(s, session));
        auto updated = co_await std::move(run);
        if (!updated) co_return screens_api_error_response(updated.error());
        co_return http::Response::json(200, wire::write(*updated));
      });
  screen_route<commands::DeleteScreen, screens::ScreenIdBody>(
      router, state,
      [](std::shared_ptr<WebServerState> s, WebSession session,
         screens::ScreenIdBody b) -> boost::asio::awaitable<http::Response> {
        auto run = commands::run_delete_screen(screen_web_deps(*s), b.id, screen_web_audit(s, session));
        auto done = co_await std::move(run);
        if (!done) co_return screen_state_route_failure("screen api delete hatası: ", done.error());
        co_return http::Response::json(200, std::string(kDoneBody));
      });
  screen_route<commands::SetScreenEnabled, screens::SetScreenEnabledBody>(
      router, state,
      [](std::shared_ptr<WebServerState> s, WebSession session,
         screens::SetScreenEnabledBody b) -> boost::asio::awaitable<http::Response> {
        auto run = commands::run_set_screen_enabled(screen_web_deps(*s), b.id, b.enabled, screen_web_audit(s, session));
        auto done = co_await std::move(run);
        if (!done) co_return screen_state_route_failure("screen api set_enabled hatası: ", done.error());
        co_return http::Response::json(200, std::string(kDoneBody));
      });
  screen_route<commands::SetScreenPassword, screens::SetScreenPasswordBody>(
      router, state,
      [](std::shared_ptr<WebServerState> s, WebSession session,
         screens::SetScreenPasswordBody b) -> boost::asio::awaitable<http::Response> {
        auto run = commands::run_set_screen_password(screen_web_deps(*s), b.id, std::move(b.new_password), screen_web_audit(s, session));
        auto detail = co_await std::move(run);
        if (!detail) co_return screen_state_route_failure("screen api set_password hatası: ", detail.error());
        co_return http::Response::json(200, wire::write(*detail));
      });
  screen_route<commands::RegenerateAccessCode, screens::ScreenIdBody>(
      router, state,
      [](std::shared_ptr<WebServerState> s, WebSession session,
         screens::ScreenIdBody b) -> boost::asio::awaitable<http::Response> {
        auto run = commands::run_regenerate_access_code(screen_web_deps(*s), b.id, screen_web_audit(s, session));
        auto detail = co_await std::move(run);
        if (!detail) co_return screen_state_route_failure("screen api regenerate hatası: ", detail.error());
        co_return http::Response::json(200, wire::write(*detail));
      });
}

}  // namespace quorel::web_api
