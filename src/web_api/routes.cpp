#include "web_api/routes.hpp"

#include "http/browser_policy.hpp"
#include "mobile/mdns.hpp"
#include "runtime/runtime.hpp"
#include "web_api/activities.hpp"
#include "web_api/auth.hpp"
#include "web_api/catalogue.hpp"
#include "web_api/core_reads.hpp"
#include "web_api/day.hpp"
#include "web_api/plans.hpp"
#include "web_api/event_stream.hpp"
#include "web_api/lesson_hours.hpp"
#include "web_api/bkds.hpp"
#include "web_api/mebbis.hpp"
#include "web_api/people.hpp"
#include "web_api/auto_sync.hpp"
#include "web_api/plan_check.hpp"
#include "web_api/plan_check_apply.hpp"
#include "web_api/plan_import.hpp"
#include "web_api/providers.hpp"
#include "web_api/reports.hpp"
#include "web_api/screens.hpp"
#include "web_api/settings.hpp"
#include "web_api/setup.hpp"
#include "web_api/state.hpp"
#include "web_api/static_files.hpp"
#include "web_api/mobile.hpp"
#include "web_api/users.hpp"
#include "web_api/verify.hpp"
#include "web_api/web_form.hpp"
#include "http/api_routes.hpp"
#include "log/log.hpp"

namespace quorel::web_api {

http::Response web_form_refusal(const commands::WebForm& form, std::string_view log_target, const std::string& error) {
  for (const auto& refusal : form.refusals) {
    if (refusal.status != 0 && refusal.code == error) return http::error_json(refusal.status, error);
  }
  log::error(log_target, std::string(form.failure_log) + error);
  return http::internal_error();
}

void register_command_route(http::Router& router, std::shared_ptr<WebServerState> state, std::string_view command,
                            CommandHandler handler) {
  router.add("POST", "/api/" + std::string(command),
             [state = std::move(state), handler = std::move(handler)](const http::Request& req) -> http::Response {
               auto session = require_web_session(*state, req);
               if (!session) return std::move(session.error());
               return handler(*state, *session, req);
             });
}

void register_async_command_route(http::Router& router, std::shared_ptr<WebServerState> state,
                                  std::string_view command, AsyncCommandHandler handler) {
  router.add_async("POST", "/api/" + std::string(command),
                   [state = std::move(state),
                    handler = std::move(handler)](const http::Request& req) -> boost::asio::awaitable<http::Response> {
                     // From memory on this loop when the session is remembered.
                     auto session = try_web_session_at_once(*state, req);
                     if (!session) {
                       auto check = [&state, &req] { return require_web_session(*state, req); };
                       session = co_await runtime::spawn_blocking(std::move(check));
                     }
                     if (!*session) co_return std::move(session->error());
                     auto answer = handler(state, **session, req);
                     co_return co_await std::move(answer);
                   });
}

void install_web_browser_policy(http::Router& router) {
  // The machine's names and addresses, and the name the phones find the desktop under.
  router.set_guard([hosts = http::system_own_hosts({std::string(mobile::kMdnsInstance) + ".local"})](
                       const http::Request& req) { return http::refuse_cross_site(req, hosts); });
  // The connect sources are worked out for a page only: for every answer, they cost a short one a
  // tenth of the server's own work.
  router.set_finish([headers = http::AnswerHeaders{{}, "/api/", &http::same_server_connect_src}](
                        const http::Request& req, http::Response& resp) { http::add_answer_headers(req, resp, headers); });
}

std::shared_ptr<http::Router> build_api_router(std::shared_ptr<WebServerState> state) {
  auto router = std::make_shared<http::Router>("web_server");
  install_web_browser_policy(*router);
  // The same bytes for every request: written as they are, without a handler.
  router->add_constant("GET", http::kHealthRoute.path(), http::Response::json(200, std::string(kHealthBody)));
  // Every page asks this first: answered on the connection's own loop when the session is
  // remembered (or the request has none), which saves two trips between threads; otherwise on
  // the blocking pool, which reads the table.
  router->add_async("GET", http::kSessionRoute.path(),
                    [state](const http::Request& req) -> boost::asio::awaitable<http::Response> {
                      if (auto at_once = try_web_session_at_once(*state, req)) co_return session_info_answer(*at_once);
                      co_return co_await runtime::spawn_blocking([&state, &req] { return web_session_info(*state, req); });
                    });
  router->add("POST", http::kLoginRoute.path(), [state](const http::Request& req) { return web_login(*state, req); });
  router->add("POST", http::kLogoutRoute.path(), [state](const http::Request& req) { return web_logout(*state, req); });
  // Each area adds its command routes here, in the order of the route table, as it is built.
  register_people_routes(*router, state);
  register_mebbis_routes(*router, state);
  register_bkds_routes(*router, state);
  register_setup_routes(*router, state);
  register_day_routes(*router, state);
  register_screen_routes(*router, state);
  register_plan_routes(*router, state);
  register_report_routes(*router, state);
  register_catalogue_routes(*router, state);
  register_settings_routes(*router, state);
  register_user_routes(*router, state);
  register_mobile_routes(*router, state);
  register_verify_routes(*router, state);
  register_activity_routes(*router, state);
  register_core_read_routes(*router, state);
  register_provider_routes(*router, state);
  register_lesson_hour_routes(*router, state);
  register_plan_import_routes(*router, state);
  register_auto_sync_routes(*router, state);
  register_plan_check_routes(*router, state);
  register_plan_check_apply_routes(*router, state);
  // Every method: the stream answers a wrong one itself, after the session check.
  router->add_async(std::string(http::kAnyMethod), http::kEventsRoute.path(),
                    [state](const http::Request& req) { return event_stream_socket(state, req); });
  router->set_fallback([](const http::Request& req) { return serve_web_shell_file(req.path); });
  return router;
}

}  // namespace quorel::web_api
