#include "web_api/auto_sync.hpp"

#include "auto_sync/config.hpp"
#include "auto_sync/records.hpp"
#include "commands/auto_sync.hpp"
#include "web_api/responses.hpp"
#include "web_api/shared.hpp"
#include "web_api/state.hpp"
#include "web_api/web_form.hpp"
#include "wire/json.hpp"

namespace quorel::web_api {

namespace {

// The desktop's run, where the server runs inside the desktop: its event and recompute queue are
// the application's, its audit record the session's, as every web write's.
runtime::awaitable<std::expected<void, std::string>> run_now(std::shared_ptr<WebServerState> s, WebSession session,
                                                             auto_sync::RunAutoSyncNowBody body) {
  if (!s->event_hub.app) co_return std::unexpected(std::string("app_unavailable"));
  commands::RunAudit audit = [s, session](std::string_view action, nlohmann::json details) {
    record_web_audit(*s, session, action, std::move(details));
  };
  auto run = commands::auto_sync_steps::run_now(*s->event_hub.app, s->pool, s->master_key, std::move(body.job),
                                                std::move(audit));
  co_return co_await std::move(run);
}

}  // namespace

void register_auto_sync_routes(http::Router& router, const std::shared_ptr<WebServerState>& state) {
  // The desktop's steps (commands::auto_sync_steps); a failure logged before its 500.
  using namespace commands::auto_sync_steps;
  register_pool_step_route<commands::GetAutoSyncJobs, &jobs>(router, state);
  // A trigger's time that is no clock time is the caller's to correct: 400 {"error":"invalid_time"},
  // nothing logged; any other failure the 500 after "api iç hata: ".
  register_pool_step_route<commands::SetAutoSyncJob, &store_job>(router, state, [](const std::string& error) {
    if (error == "invalid_time") return http::error_json(400, error);
    return internal_read_error(error);
  });
  register_awaited_step_route<commands::RunAutoSyncNow>(router, state, run_now, [](const std::string& error) {
    return web_form_refusal(commands::RunAutoSyncNow::web, responses_log_target(), error);
  });
}

}  // namespace quorel::web_api
