#include "web_api/people.hpp"

#include "commands/merge.hpp"
#include "commands/people.hpp"
#include "core/events.hpp"
#include "http/compression.hpp"
#include "log/log.hpp"
#include "merge/candidates.hpp"
#include "merge/decisions.hpp"
#include "merge/execute.hpp"
#include "merge/preview.hpp"
#include "merge/records.hpp"
#include "people/deletion.hpp"
#include "people/local.hpp"
#include "people/person.hpp"
#include "people/records.hpp"
#include "people/writes.hpp"
#include "plans/recompute.hpp"
#include "runtime/runtime.hpp"
#include "screens/registry.hpp"
#include "web_api/responses.hpp"
#include "web_api/shared.hpp"
#include "web_api/state.hpp"
#include "zuv/individuals_sync.hpp"
#include "zuv/person_services.hpp"

namespace quorel::web_api {

void refresh_merge_candidates_after_web_change(const WebServerState& state) {
  auto counted = merge::refresh_merge_candidates(*state.pool);
  if (!counted) {
    static const std::string target = log::target("web_server::api_people");
    log::warn(target, "web mutation sonrası kişi merge adayları yenilenemedi", {{"error", counted.error()}});
    return;
  }
  emit_web_event(state, core::event::PersonMergeCandidatesChanged{*counted});
}

runtime::awaitable<void> auto_merge_after_web_sync(std::shared_ptr<WebServerState> state,
                                                   zuv::PersonServices services) {
  auto job = [pool = state->pool, merge = std::move(services.auto_merge_after_sync)]()
      -> std::expected<std::vector<merge::MergeResult>, std::string> {
    if (!merge) return std::vector<merge::MergeResult>{};
    return merge(*pool);
  };
  auto merged = co_await runtime::spawn_blocking(std::move(job));
  if (!merged) {
    static const std::string target = log::target("web_server::api_people");
    log::warn(target, "senkron sonrası otomatik kişi birleştirme başarısız", {{"error", merged.error()}});
    co_return;
  }
  for (auto& result : *merged) {
    auto follow_up = recompute_after_person_change(state, std::move(result));
    co_await std::move(follow_up);
  }
}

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
  auto merge = auto_merge_after_web_sync(state, services);
  co_await std::move(merge);
  refresh_merge_candidates_after_web_change(*state);
  if (outcome) {
    nlohmann::json data = nlohmann::json::object();
    data["count"] = *outcome;
    core::record_audit(state->audit_sender->get(), session.user_id, session.via_client, "zuv.bulk_sync",
                      std::move(data));
  }
  co_return json_or_internal_error(std::move(outcome));
}

runtime::awaitable<void> recompute_after_person_change(std::shared_ptr<WebServerState> state,
                                                       merge::MergeResult result) {
  static const std::string target = log::target("web_server::api_people");
  for (const auto& day : result.affected_dates) {
    auto job = [pool = state->pool, day, now = state->clock->system_now()] {
      return plans::recompute_date(*pool, day, now);
    };
    auto done = co_await runtime::spawn_blocking(std::move(job));
    if (!done) log::warn(target, "merge sonrası comparison recompute başarısız", {{"day", day}, {"error", done.error()}});
  }
  auto held = state->screen_registry->get();
  if (std::shared_ptr<screens::ScreenRegistry> registry = held ? *held : nullptr) {
    for (auto id : result.affected_screen_ids) {
      auto reload = screens::screen_registry_reload_one(registry, id);
      (void)co_await std::move(reload);
    }
    screens::screen_registry_notify_all(*registry);
  }
  emit_web_event(*state, core::event::IndividualsSynced{1});
  emit_web_event(*state, core::event::PlansUpdated{});
  emit_web_event(*state, core::event::PersonMergeCandidatesChanged{result.pending_merge_count});
}

namespace {

// The web merge: the whole merge on the blocking pool; after its commit the audit record, the
// awaited follow-up, then 200 with the result. A refusal answers its code and nothing follows.
runtime::awaitable<http::Response> merge_people_route(std::shared_ptr<WebServerState> state, WebSession session,
                                                      http::Request req) {
  auto body = http::read_json_body<commands::MergePeople::Body>(req);
  if (!body) co_return std::move(body.error());
  auto job = [pool = state->pool, input = std::move(body->input)]() mutable {
    return merge::commit_merge_and_refresh_candidates(*pool, std::move(input));
  };
  auto merged = co_await runtime::spawn_blocking(std::move(job));
  if (!merged) co_return merge_error_response(merged.error());
  record_web_audit(*state, session, "person.merge", merge::merge_audit_data(*merged));
  auto follow_up = recompute_after_person_change(state, *merged);
  co_await std::move(follow_up);
  co_return http::Response::json(200, wire::write(*merged));
}

using WriteResponder = http::Response (*)(std::expected<void, std::string>);

// The web person write: session (by the route), body, the operation (its checks, transaction and
// commit), the audit record after the commit, then the operation's responder.
template <class Command, class Op, class Body = typename Command::Body>
void register_person_write(http::Router& router, const std::shared_ptr<WebServerState>& state, WriteResponder respond,
                           Op op) {
  register_declared_route<Command>(router, state,
                               [respond, op](const WebServerState& s, const WebSession& session, Body body) {
                                 auto done = op(*s.pool, static_cast<const Body&>(body));
                                 if (!done) return respond(std::unexpected(std::move(done.error())));
                                 record_web_audit(s, session, done->event, std::move(done->data));
                                 return respond({});
                               });
}

// A people-service route: session (by the route), body, the operation; after its commit the audit
// record made from its result, individuals_synced 1 (when `raise_synced`), the candidate refresh,
// then 200 with the result. A failure answers the error's web form with its status, and nothing
// follows it.
template <class Command, class Op, class Audit, class Body = typename Command::Body>
void register_people_service_route(http::Router& router, const std::shared_ptr<WebServerState>& state,
                                   bool raise_synced, Op op, Audit audit) {
  register_declared_route<Command>(
      router, state,
      [raise_synced, op, audit](const WebServerState& s, const WebSession& session, Body body) -> http::Response {
        auto done = op(*s.pool, static_cast<const Body&>(body));
        if (!done) return people_service_error_response(done.error());
        auto [event, data] = audit(*done);
        record_web_audit(s, session, event, std::move(data));
        if (raise_synced) emit_web_event(s, core::event::IndividualsSynced{1});
        refresh_merge_candidates_after_web_change(s);
        return http::Response::json(200, wire::write(*done));
      });
}

std::pair<std::string, nlohmann::json> local_person_audit(std::string event, const people::Individual& p) {
  nlohmann::json data = nlohmann::json::object();
  data["uuid"] = p.uuid;
  data["individual_type"] = p.individual_type ? nlohmann::json(*p.individual_type) : nlohmann::json(nullptr);
  return {std::move(event), std::move(data)};
}

}  // namespace

void register_people_routes(http::Router& router, const std::shared_ptr<WebServerState>& state) {
  // The longest answer of the API (some 500 bytes a person): compressed as it is written.
  register_route_of<commands::ListIndividuals>(router, state,
                         [](const WebServerState& s, const WebSession&, const http::Request& req) {
                           http::JsonAnswer answer(req);
                           auto written = people::write_individuals_json(
                               *s.pool, [&answer](std::string_view piece) { answer.append(piece); });
                           if (!written) {
                             log_api_error("api iç hata: ", written.error());
                             return http::internal_error();
                           }
                           return answer.finish();
                         });
  register_route_of<commands::ListEducators>(router, state,
                         [](const WebServerState& s, const WebSession&, const http::Request&) {
                           return json_or_internal_error(people::mobile_educator_list(*s.pool));
                         });
  register_declared_route<commands::GetIndividualContact>(
      router, state,
      [](const WebServerState& s, const WebSession&, people::ContactUuidBody body) {
        return json_or_internal_error(people::get_individual_contact(*s.pool, body.uuid));
      });
  register_route_of<commands::GetDbStats>(router, state,
                         [](const WebServerState& s, const WebSession&, const http::Request&) {
                           return json_or_internal_error(people::db_stats(*s.pool));
                         });
  register_person_write<commands::SetIndividualContact>(
      router, state, people_error_response,
      [](db::Pool& pool, const people::SetContactBody& b) { return people::set_individual_contact(pool, b.uuid, b.phone); });
  register_person_write<commands::SetIndividualService>(
      router, state, people_error_response,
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
  register_person_write<commands::SetEducatorSortOrder>(
      router, state, ok_or_internal_error,
      [](db::Pool& pool, const people::SetSortOrderBody& b) { return people::set_educator_sort_order(pool, b.ordered_uuids); });
  register_person_write<commands::SetIndividualShowInPlanning>(
      router, state, people_error_response,
      [](db::Pool& pool, const people::SetShowInPlanningBody& b) {
        return people::set_individual_show_in_planning(pool, b.uuid, b.value);
      });
  register_person_write<commands::SetIndividualVisibleWeekdays>(
      router, state, people_error_response,
      [](db::Pool& pool, const people::SetVisibleWeekdaysBody& b) {
        return people::set_individual_visible_weekdays(pool, b.uuid, b.mask);
      });
  register_person_write<commands::SetIndividualDefaultLessonKind>(
      router, state, people_error_response,
      [](db::Pool& pool, const people::SetDefaultLessonKindBody& b) {
        return people::set_individual_default_lesson_kind(pool, b.uuid, b.kind_id);
      });
  register_people_service_route<commands::CreateLocalPerson>(
      router, state, true,
      [](db::Pool& pool, const people::CreateLocalPersonBody& b) { return people::create_local_person_tx(pool, b.input); },
      [](const people::Individual& p) { return local_person_audit("person.local_create", p); });
  register_people_service_route<commands::UpdateLocalPerson>(
      router, state, true,
      [](db::Pool& pool, const people::UpdateLocalPersonBody& b) { return people::update_local_person_tx(pool, b.input); },
      [](const people::Individual& p) { return local_person_audit("person.local_update", p); });
  const auto lifecycle_audit = [](std::string event) {
    return [event = std::move(event)](const people::Individual& p) {
      nlohmann::json data = nlohmann::json::object();
      data["uuid"] = p.uuid;
      data["source"] = db::individual_source_text(p.source);
      return std::pair<std::string, nlohmann::json>(event, std::move(data));
    };
  };
  register_people_service_route<commands::SoftDeletePerson>(
      router, state, true,
      [](db::Pool& pool, const people::PersonUuidBody& b) { return people::soft_delete_person(pool, b.uuid); },
      lifecycle_audit("person.soft_delete"));
  register_people_service_route<commands::RestorePerson>(
      router, state, true,
      [](db::Pool& pool, const people::PersonUuidBody& b) { return people::restore_person(pool, b.uuid); },
      lifecycle_audit("person.restore"));
  register_people_service_route<commands::HardDeletePerson>(
      router, state, true,
      [](db::Pool& pool, const people::PersonUuidBody& b) { return people::hard_delete_person(pool, b.uuid); },
      [](const people::PersonHardDeleteResult& r) {
        nlohmann::json data = nlohmann::json::object();
        data["uuid"] = r.uuid;
        data["source"] = db::individual_source_text(r.source);
        data["blockers"] = 0;
        return std::pair<std::string, nlohmann::json>("person.hard_delete", std::move(data));
      });
  // The profile corrections: the guarded write, its audit, then the candidate refresh.
  register_declared_route<commands::SetPersonMaskedOverrides>(
      router, state,
      [](const WebServerState& s, const WebSession& session, people::SetMaskedOverridesBody b) {
        auto done = people::set_person_masked_overrides(*s.pool, b.uuid, b.name_override, b.tc_override);
        if (!done) return people_error_response(std::unexpected(std::move(done.error())));
        record_web_audit(s, session, done->event, std::move(done->data));
        refresh_merge_candidates_after_web_change(s);
        return people_error_response({});
      });
  register_declared_route<commands::SetPersonManual>(
      router, state,
      [](const WebServerState& s, const WebSession& session, people::SetPersonManualBody b) {
        auto done = people::set_person_manual(*s.pool, b.uuid, b.plain_name, b.plain_tc);
        if (!done) return people_error_response(std::unexpected(std::move(done.error())));
        record_web_audit(s, session, done->event, std::move(done->data));
        refresh_merge_candidates_after_web_change(s);
        return people_error_response({});
      });
  register_declared_route<commands::PreviewPersonDelete>(
      router, state, [](const WebServerState& s, const WebSession&, people::PersonUuidBody b) {
        auto preview = people::preview_person_delete(*s.pool, b.uuid);
        if (!preview) return people_service_error_response(preview.error());
        return http::Response::json(200, wire::write(*preview));
      });
  register_declared_route<commands::PreviewPersonMerge>(
      router, state,
      [](const WebServerState& s, const WebSession&, merge::PreviewPersonMergeBody b) {
        auto preview = merge::preview_person_merge_counts(*s.pool, b.source_uuid, b.target_uuid);
        if (!preview) return merge_error_response(preview.error());
        return http::Response::json(200, wire::write(*preview));
      });
  register_async_command_route(router, state, commands::MergePeople::name, merge_people_route);
  register_route_of<commands::ListPersonMergeCandidates>(router, state,
                         [](const WebServerState& s, const WebSession&, const http::Request&) {
                           auto listed = merge::list_pending_merge_candidates(*s.pool);
                           if (!listed) return merge_error_response(listed.error());
                           return http::Response::json(200, wire::write(*listed));
                         });
  register_route_of<commands::TakeUnsurfacedPersonMergeCandidates>(router, state,
                         [](const WebServerState& s, const WebSession&, const http::Request&) {
                           auto taken = merge::take_unsurfaced_merge_candidates(*s.pool);
                           if (!taken) return merge_error_response(taken.error());
                           return http::Response::json(200, wire::write(*taken));
                         });
  register_declared_route<commands::DismissPersonMergeCandidate>(
      router, state,
      [](const WebServerState& s, const WebSession& session, merge::DismissMergeCandidateBody b) {
        auto pending = merge::dismiss_person_merge_candidate(*s.pool, b.person_a_uuid, b.person_b_uuid,
                                                             b.evidence_fingerprint);
        if (!pending) return merge_error_response(pending.error());
        record_web_audit(s, session, "person.merge_candidate_dismiss",
                         nlohmann::json{{"person_a_uuid", b.person_a_uuid}, {"person_b_uuid", b.person_b_uuid}});
        emit_web_event(s, core::event::PersonMergeCandidatesChanged{*pending});
        return http::Response::json(200, nlohmann::json{{"pending_count", *pending}}.dump());
      });
  register_declared_route<commands::PrepareLocalPersonMerge>(
      router, state,
      [](const WebServerState& s, const WebSession& session, merge::PrepareLocalPersonMergeBody b) {
        auto saved = merge::prepare_local_person_merge(*s.pool, b.input, b.target_uuid);
        if (!saved) return people_service_error_response(saved.error());
        record_web_audit(s, session, "person.local_merge_proposal",
                         nlohmann::json{{"source_uuid", saved->uuid}, {"target_uuid", b.target_uuid}});
        emit_web_event(s, core::event::IndividualsSynced{1});
        refresh_merge_candidates_after_web_change(s);
        return http::Response::json(200, wire::write(*saved));
      });
  register_async_route_of<commands::SyncAllIndividuals>(router, state,
                               [](std::shared_ptr<WebServerState> state, WebSession session, http::Request) {
                                 return sync_all_individuals(std::move(state), session);
                               });
}

}  // namespace quorel::web_api
