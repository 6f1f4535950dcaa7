#include "web_api/auto_sync.hpp"

#include "auto_sync/config.hpp"
#include "auto_sync/lock.hpp"
#include "auto_sync/records.hpp"
#include "auto_sync/run.hpp"
#include "commands/auto_sync.hpp"
#include "runtime/runtime.hpp"
#include "web_api/responses.hpp"
#include "web_api/shared.hpp"
#include "web_api/state.hpp"
#include "wire/json.hpp"

namespace quorel::web_api {

using auto_sync::RunAutoSyncNowBody;
using auto_sync::SetAutoSyncJobBody;

namespace {

std::expected<std::vector<auto_sync::AutoSyncJob>, std::string> both_jobs(db::Pool& pool) {
  std::vector<auto_sync::AutoSyncJob> jobs;
  for (const char* name : {"import", "saat"}) {
    auto j = auto_sync::load_auto_sync_job(pool, name);
    if (!j) return std::unexpected(j.error());
    jobs.push_back(std::move(*j));
  }
  return jobs;
}

std::expected<auto_sync::AutoSyncJob, std::string> check_store_and_read(db::Pool& pool, auto_sync::AutoSyncJob job) {
  auto checked = auto_sync::validate_auto_sync_job(std::move(job));
  if (!checked) return std::unexpected(checked.error());
  if (auto stored = auto_sync::store_auto_sync_job(pool, *checked); !stored) return std::unexpected(stored.error());
  return auto_sync::load_auto_sync_job(pool, checked->job);
}

http::Response set_job_route(const WebServerState& s, const WebSession&, SetAutoSyncJobBody body) {
  return json_or_internal_error(check_store_and_read(*s.pool, std::move(body.job)));
}

boost::asio::awaitable<http::Response> run_now_route(std::shared_ptr<WebServerState> s, WebSession,
                                                    http::Request req) {
  auto body = http::read_json_body<RunAutoSyncNowBody>(req);
  if (!body) co_return std::move(body.error());
  if (!s->event_hub.app) co_return ok_or_internal_error(std::unexpected(std::string("app_unavailable")));
  const auto app = *s->event_hub.app;
  auto_sync::AutoSyncJob job;
  if (auto_sync::is_auto_sync_job_name(body->job)) {
    auto load = [s, name = body->job] { return auto_sync::load_auto_sync_job(*s->pool, name); };
    auto loaded = co_await runtime::spawn_blocking(std::move(load));
    if (!loaded) co_return ok_or_internal_error(std::unexpected(loaded.error()));
    job = std::move(*loaded);
  } else {
    job.job = body->job;  // the runner logs the name and runs nothing
  }
  auto permit = auto_sync::try_provider_operation();
  if (!permit) co_return ok_or_internal_error(std::unexpected(std::string("busy")));
  const auto span = auto_sync::largest_span(job);
  co_await auto_sync::run_auto_sync_job(commands::auto_sync_run_context(app, s->pool, s->master_key), std::move(job),
                                        span);
  co_return ok_or_internal_error({});
}

}  // namespace

void register_auto_sync_routes(http::Router& router, const std::shared_ptr<WebServerState>& state) {
  register_route_of<commands::GetAutoSyncJobs>(router, state,
                         [](const WebServerState& s, const WebSession&, const http::Request&) {
                           return json_or_internal_error(both_jobs(*s.pool));
                         });
  register_declared_route<commands::SetAutoSyncJob>(router, state, set_job_route);
  register_async_route_of<commands::RunAutoSyncNow>(router, state, run_now_route);
}

}  // namespace quorel::web_api
