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

// A failure of a change without a refusal of its own: one answer, the text in the log only under
// the declaration's wording.
template <class Command>
http::Response screen_change_failure(const std::string& error) {
  return web_form_refusal(Command::web, screens_api_target(), error);
}

// A screen command's run (commands/screens.hpp) with the server's deps, its record as the session's.
template <class Command, auto Run, class Refuse>
void register_screen_route(http::Router& router, const std::shared_ptr<WebServerState>& state, Refuse refuse) {
  using Body = typename Command::Body;
  register_awaited_step_route<Command>(
      router, state,
      [](std::shared_ptr<WebServerState> s, WebSession session, Body body) {
        if constexpr (std::is_invocable_v<decltype(Run), commands::ScreenDeps, Body, commands::ScreenAudit>) {
          auto deps = screen_web_deps(*s);
          return Run(std::move(deps), std::move(body), screen_web_audit(std::move(s), std::move(session)));
        } else {
          return Run(screen_web_deps(*s), std::move(body));
        }
      },
      refuse);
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
  using namespace commands;
  register_pool_step_route<ListScreens, &screen_steps::list_screens>(router, state);
  register_screen_route<GetScreen, &run_get_screen>(router, state, &internal_read_error);
  // Its own handler: the registry's statuses, the desktop's call on the server's registry, with no
  // database, no body and nothing to refuse.
  register_async_route_of<ListScreenRuntime>(
      router, state,
      [](std::shared_ptr<WebServerState> s, WebSession, http::Request) -> boost::asio::awaitable<http::Response> {
        auto registry = s->screen_registry->get().value_or(nullptr);
        co_return web_form_value<ListScreenRuntime>(run_list_screen_runtime(registry));
      });
  register_pool_step_route<GetNetworkInfo, &screen_steps::network_info>(router, state);
  register_screen_route<CreateScreen, &run_create_screen>(router, state, &screens_api_error_response);
  register_screen_route<UpdateScreen, &run_update_screen>(router, state, &screens_api_error_response);
  register_screen_route<DeleteScreen, &run_delete_screen>(router, state, &screen_change_failure<DeleteScreen>);
  register_screen_route<SetScreenEnabled, &run_set_screen_enabled>(router, state,
                                                                   &screen_change_failure<SetScreenEnabled>);
  register_screen_route<SetScreenPassword, &run_set_screen_password>(router, state,
                                                                     &screen_change_failure<SetScreenPassword>);
  register_screen_route<RegenerateAccessCode, &run_regenerate_access_code>(
      router, state, &screen_change_failure<RegenerateAccessCode>);
}

}  // namespace quorel::web_api
