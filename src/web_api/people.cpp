#include "web_api/people.hpp"

#include "commands/merge.hpp"
#include "commands/people.hpp"
#include "core/events.hpp"
#include "http/compression.hpp"
#include "log/log.hpp"
#include "merge/candidates.hpp"
#include "merge/execute.hpp"
#include "merge/records.hpp"
#include "people/error.hpp"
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
#include "web_api/web_form.hpp"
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

// The desktop's pull (commands::run_individuals_sync) with the web's outlets: the events on the
// hub, the record as the session's.
namespace {

// The web's steps after a pull: the automatic merge with its follow-up, the candidate refresh.
runtime::awaitable<void> merged_after_web_sync(std::shared_ptr<WebServerState> state, zuv::PersonServices services) {
  auto merge = auto_merge_after_web_sync(state, std::move(services));
  co_await std::move(merge);
  refresh_merge_candidates_after_web_change(*state);
}

}  // namespace

runtime::awaitable<std::expected<std::uint64_t, std::string>> sync_all_individuals(
    std::shared_ptr<WebServerState> state, WebSession session) {
  auto held = state->api_client->get();
  std::shared_ptr<zuv::ApiClient> client = held ? *held : nullptr;
  if (!client) co_return std::unexpected(std::string("client_unavailable"));

  commands::IndividualsSyncOutlets outlets;
  outlets.synced = [state](std::uint64_t total) {
    core::emit_via_event_hub(state->event_hub, core::event::IndividualsSynced{total});
  };
  outlets.merged = [state](zuv::PersonServices services) { return merged_after_web_sync(state, std::move(services)); };
  outlets.audit = [state, session](commands::AuditNote note) {
    record_web_audit(*state, session, note.action, std::move(note.data));
  };
  auto run = commands::run_individuals_sync(std::move(client), state->pool, state->clock, std::move(outlets));
  co_return co_await std::move(run);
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

// The web answers of the people steps' refusals.
http::Response guarded_write_refusal(const std::string& code) { return people_error_response(std::unexpected(code)); }
// Every failure of the educator order answers 500 {"error":"internal_error"}; the code is only
// logged.
http::Response sort_order_refusal(const std::string& code) { return ok_or_internal_error(std::unexpected(code)); }
http::Response merge_refusal(const std::string& code) { return merge_error_response(code); }

// What follows a merge made through the web, awaited before the answer.
runtime::awaitable<void> after_web_merge(const std::shared_ptr<WebServerState>& s, const merge::MergeResult& result) {
  return recompute_after_person_change(s, result);
}

// What follows a people step's commit on the web, after its audit record.
void nothing_after(const WebServerState&) {}
void refresh_after(const WebServerState& s) { refresh_merge_candidates_after_web_change(s); }
// A person row changed: individuals_synced 1, then the candidate refresh.
template <class T>
void synced_after(const WebServerState& s, const T&) {
  emit_web_event(s, core::event::IndividualsSynced{1});
  refresh_merge_candidates_after_web_change(s);
}

// A guarded person write through its step: {"ok":true}, or the code's web answer.
template <class Command, auto Step>
void register_person_write(http::Router& router, const std::shared_ptr<WebServerState>& state,
                           void (*after)(const WebServerState&) = nothing_after) {
  register_audited_web_form_route<Command, Step>(router, state, guarded_write_refusal, after);
}

// A people-service route through its step: the row, after individuals_synced 1 and the candidate
// refresh; a failure answers the error's web form with its status, and nothing follows it.
template <class Command, auto Step>
void register_people_service_route(http::Router& router, const std::shared_ptr<WebServerState>& state) {
  register_audited_web_form_route<Command, Step>(router, state, people_service_error_response,
                                                 synced_after<typename Command::Answer>);
}

}  // namespace

void register_people_routes(http::Router& router, const std::shared_ptr<WebServerState>& state) {
  // The longest answer of the API (some 500 bytes a person): compressed as it is written, piece by
  // piece, so no adapter that answers a whole value carries it.
  register_route_of<commands::ListIndividuals>(router, state,
                         [](const WebServerState& s, const WebSession&, const http::Request& req) {
                           http::JsonAnswer answer(req);
                           auto written = people::write_individuals_json(
                               *s.pool, [&answer](std::string_view piece) { answer.append(piece); });
                           if (!written) return internal_read_error(written.error());
                           return answer.finish();
                         });
  // The reads are the desktop's calls on the database.
  register_pool_step_route<commands::ListEducators, &people::mobile_educator_list>(router, state);
  register_pool_step_route<commands::GetIndividualContact, &commands::person_steps::individual_contact>(router, state);
  register_pool_step_route<commands::GetDbStats, &people::db_stats>(router, state);
  // The desktop's steps (commands::person_steps), the answers in the declarations' web form.
  register_person_write<commands::SetIndividualContact, &commands::person_steps::set_individual_contact>(router, state);
  register_person_write<commands::SetIndividualService, &commands::person_steps::set_individual_service>(router, state);
  register_audited_web_form_route<commands::SetEducatorSortOrder, &commands::person_steps::set_educator_sort_order>(
      router, state, sort_order_refusal, nothing_after);
  register_person_write<commands::SetIndividualShowInPlanning,
                        &commands::person_steps::set_individual_show_in_planning>(router, state);
  register_person_write<commands::SetIndividualVisibleWeekdays,
                        &commands::person_steps::set_individual_visible_weekdays>(router, state);
  register_person_write<commands::SetIndividualDefaultLessonKind,
                        &commands::person_steps::set_individual_default_lesson_kind>(router, state);
  register_people_service_route<commands::CreateLocalPerson, &commands::person_steps::create_local_person>(router,
                                                                                                          state);
  register_people_service_route<commands::UpdateLocalPerson, &commands::person_steps::update_local_person>(router,
                                                                                                          state);
  register_people_service_route<commands::SoftDeletePerson, &commands::person_steps::soft_delete_person>(router, state);
  register_people_service_route<commands::RestorePerson, &commands::person_steps::restore_person>(router, state);
  register_people_service_route<commands::HardDeletePerson, &commands::person_steps::hard_delete_person>(router, state);
  // The profile corrections: the guarded write, its audit, then the candidate refresh.
  register_person_write<commands::SetPersonMaskedOverrides, &commands::person_steps::set_person_masked_overrides>(
      router, state, refresh_after);
  register_person_write<commands::SetPersonManual, &commands::person_steps::set_person_manual>(router, state,
                                                                                             refresh_after);
  register_pool_step_route_keeping_error<commands::PreviewPersonDelete,
                                         &commands::person_steps::preview_person_delete>(router, state,
                                                                                         people_service_error_response);
  // The merge's steps (commands::merge_steps), each failure in the web's merge words.
  using namespace commands::merge_steps;
  register_pool_step_route<commands::PreviewPersonMerge, &preview_person_merge>(router, state, merge_refusal);
  register_audited_web_form_route_awaiting<commands::MergePeople, &merge_people>(router, state, merge_refusal,
                                                                                after_web_merge);
  register_pool_step_route<commands::ListPersonMergeCandidates, &pending_candidates>(router, state, merge_refusal);
  register_pool_step_route<commands::TakeUnsurfacedPersonMergeCandidates, &take_unsurfaced_candidates>(router, state,
                                                                                                     merge_refusal);
  register_audited_web_form_route<commands::DismissPersonMergeCandidate, &dismiss_person_merge_candidate>(
      router, state, merge_refusal, [](const WebServerState& s, std::uint64_t pending) {
        emit_web_event(s, core::event::PersonMergeCandidatesChanged{pending});
      });
  register_people_service_route<commands::PrepareLocalPersonMerge,
                                &commands::person_steps::prepare_local_person_merge>(router, state);
  register_awaited_step_route<commands::SyncAllIndividuals>(router, state, &sync_all_individuals, &internal_read_error);
}

}  // namespace quorel::web_api
