#include "web_api/people.hpp"

#include "core/events.hpp"
#include "core/people_sync.hpp"
#include "web_api/responses.hpp"
#include "web_api/state.hpp"
#include "zuv/individuals_sync.hpp"
#include "zuv/person_services.hpp"

namespace quorel::web_api {

runtime::awaitable<http::Response> sync_all_individuals(std::shared_ptr<WebServerState> state, WebSession session) {
  auto held = state->api_client->get();
  std::shared_ptr<zuv::ApiClient> client = held ? *held : nullptr;
  if (!client) co_return json_or_internal_error(std::expected<std::uint64_t, std::string>(
      std::unexpected(std::string("client_unavailable"))));

  const auto services = zuv::default_person_services();
  auto sync = zuv::sync_zuv_individuals(*client, state->pool, zuv::kDefaultRetryPolicy, 100, services, state->clock);
  auto synced = co_await std::move(sync);
  std::expected<std::uint64_t, std::string> outcome =
      synced ? std::expected<std::uint64_t, std::string>(*synced) : std::unexpected(synced.error().text());

  core::emit_via_event_hub(state->event_hub, core::event::IndividualsSynced{outcome.value_or(0)});
  auto follow_up = core::merge_after_people_sync(state->event_hub, state->pool, services,
                                                "web mutation sonrası kişi merge adayları yenilenemedi");
  co_await std::move(follow_up);
  if (outcome) {
    nlohmann::json data = nlohmann::json::object();
    data["count"] = *outcome;
    core::record_audit(state->audit_sender->get(), session.user_id, session.via_client, "zuv.bulk_sync",
                      std::move(data));
  }
  co_return json_or_internal_error(std::move(outcome));
}

void register_people_routes(http::Router& router, const std::shared_ptr<WebServerState>& state) {
  register_async_command_route(router, state, "sync_all_individuals",
                               [](std::shared_ptr<WebServerState> state, WebSession session, http::Request) {
                                 return sync_all_individuals(std::move(state), session);
                               });
}

}  // namespace quorel::web_api
