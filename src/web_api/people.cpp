#include "web_api/people.hpp"

#include "core/events.hpp"
#include "core/people_sync.hpp"
#include "people/person.hpp"
#include "people/records.hpp"
#include "people/writes.hpp"
#include "web_api/responses.hpp"
#include "web_api/shared.hpp"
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

namespace {

using WriteResponder = http::Response (*)(std::expected<void, std::string>);

// The web person write: session (by the route), body, the operation (its checks, transaction and
// commit), the audit record after the commit, then the operation's responder.
template <class Body, class Op>
void register_person_write(http::Router& router, const std::shared_ptr<WebServerState>& state,
                           std::string_view command, WriteResponder respond, Op op) {
  register_command_route<Body>(router, state, command,
                               [respond, op](const WebServerState& s, const WebSession& session, Body body) {
                                 auto done = op(*s.pool, static_cast<const Body&>(body));
                                 if (!done) return respond(std::unexpected(std::move(done.error())));
                                 record_web_audit(s, session, done->event, std::move(done->data));
                                 return respond({});
                               });
}

}  // namespace

void register_people_routes(http::Router& router, const std::shared_ptr<WebServerState>& state) {
  register_command_route(router, state, "list_individuals",
                         [](const WebServerState& s, const WebSession&, const http::Request&) {
                           return json_text_or_internal_error(people::list_individuals_json(*s.pool));
                         });
  register_command_route(router, state, "list_educators",
                         [](const WebServerState& s, const WebSession&, const http::Request&) {
                           return json_or_internal_error(people::mobile_educator_list(*s.pool));
                         });
  register_command_route<people::ContactUuidBody>(
      router, state, "get_individual_contact",
      [](const WebServerState& s, const WebSession&, people::ContactUuidBody body) {
        return json_or_internal_error(people::get_individual_contact(*s.pool, body.uuid));
      });
  register_command_route(router, state, "get_db_stats",
                         [](const WebServerState& s, const WebSession&, const http::Request&) {
                           return json_or_internal_error(people::db_stats(*s.pool));
                         });
  register_person_write<people::SetContactBody>(
      router, state, "set_individual_contact", people_error_response,
      [](db::Pool& pool, const people::SetContactBody& b) { return people::set_individual_contact(pool, b.uuid, b.phone); });
  register_person_write<people::SetIndividualServiceBody>(
      router, state, "set_individual_service", people_error_response,
      [](db::Pool& pool, const people::SetIndividualServiceBody& b) {
        people::StudentServicePick pick;
        pick.service_id = b.service_id;
        pick.note = b.service_note;
        pick.return_service_mode = b.return_service_mode.value_or(people::ReturnServiceMode::same);
        pick.return_service_id = b.return_service_id;
        pick.return_note = b.return_note;
        return people::set_individual_service(pool, b.uuid, pick);
      });
  // Every failure of the educator order answers 500 {"error":"internal_error"}; the code is only
  // logged.
  register_person_write<people::SetSortOrderBody>(
      router, state, "set_educator_sort_order", ok_or_internal_error,
      [](db::Pool& pool, const people::SetSortOrderBody& b) { return people::set_educator_sort_order(pool, b.ordered_uuids); });
  register_person_write<people::SetShowInPlanningBody>(
      router, state, "set_individual_show_in_planning", people_error_response,
      [](db::Pool& pool, const people::SetShowInPlanningBody& b) {
        return people::set_individual_show_in_planning(pool, b.uuid, b.value);
      });
  register_person_write<people::SetVisibleWeekdaysBody>(
      router, state, "set_individual_visible_weekdays", people_error_response,
      [](db::Pool& pool, const people::SetVisibleWeekdaysBody& b) {
        return people::set_individual_visible_weekdays(pool, b.uuid, b.mask);
      });
  register_person_write<people::SetDefaultLessonKindBody>(
      router, state, "set_individual_default_lesson_kind", people_error_response,
      [](db::Pool& pool, const people::SetDefaultLessonKindBody& b) {
        return people::set_individual_default_lesson_kind(pool, b.uuid, b.kind_id);
      });
  register_async_command_route(router, state, "sync_all_individuals",
                               [](std::shared_ptr<WebServerState> state, WebSession session, http::Request) {
                                 return sync_all_individuals(std::move(state), session);
                               });
}

}  // namespace quorel::web_api
