#include "commands/merge.hpp"

#include "commands/declare.hpp"
#include "commands/pool_job.hpp"
#include "commands/pool_step.hpp"
#include "core/merge_follow_up.hpp"
#include "core/events.hpp"
#include "core/state.hpp"
#include "log/log.hpp"
#include "merge/candidates.hpp"
#include "merge/decisions.hpp"
#include "merge/execute.hpp"
#include "merge/preview.hpp"
#include "merge/records.hpp"
#include "runtime/runtime.hpp"
#include "wire/json.hpp"

#include <array>

namespace quorel::commands {

namespace {

// The merge commands answer a missing database as any other fault of theirs.
constexpr const char* kMergeNoPool = "internal_error";

const std::string& merge_commands_target() {
  static const std::string t = log::target("commands");
  return t;
}

}  // namespace

std::string merge_command_error(std::string_view text) {
  static constexpr std::array<std::string_view, 15> kPassed = {
      "name_empty",          "person_not_found",         "identity_invalid",        "merge_not_allowed",
      "merge_role_mismatch", "merge_plan_conflict",      "merge_target_invalid",    "invalid_merge_lineage",
      "merge_candidate_stale", "visible_weekdays_invalid", "merge_target_must_be_zuv", "merge_two_zuv_not_allowed",
      "merged_person_not_restorable", "name_too_long", "phone_too_long"};
  for (auto code : kPassed)
    if (code == text) return std::string(code);
  log::error(merge_commands_target(), "person merge command failed", {{"error", std::string(text)}});
  return "internal_error";
}

namespace merge_steps {

std::expected<Changed<merge::MergeResult>, std::string> merge_people(db::Pool& pool, const merge::MergePeopleBody& body) {
  auto merged = merge::commit_merge_and_refresh_candidates(pool, body.input);
  if (!merged) return std::unexpected(std::move(merged.error()));
  auto data = merge::merge_audit_data(*merged);
  return Changed<merge::MergeResult>{std::move(*merged), {}, AuditNote{"person.merge", std::move(data)}};
}

std::expected<Changed<std::uint64_t>, std::string> dismiss_person_merge_candidate(
    db::Pool& pool, const merge::DismissMergeCandidateBody& body) {
  auto pending =
      merge::dismiss_person_merge_candidate(pool, body.person_a_uuid, body.person_b_uuid, body.evidence_fingerprint);
  if (!pending) return std::unexpected(std::move(pending.error()));
  return Changed<std::uint64_t>{
      *pending, {},
      AuditNote{"person.merge_candidate_dismiss",
                nlohmann::json{{"person_a_uuid", body.person_a_uuid}, {"person_b_uuid", body.person_b_uuid}}}};
}

std::expected<merge::MergePreview, std::string> preview_person_merge(db::Pool& pool,
                                                                     const merge::PreviewPersonMergeBody& body) {
  return merge::preview_person_merge_counts(pool, body.source_uuid, body.target_uuid);
}

std::expected<std::vector<merge::MergeCandidate>, std::string> pending_candidates(db::Pool& pool) {
  return merge::list_pending_merge_candidates(pool);
}

std::expected<std::vector<merge::MergeCandidate>, std::string> take_unsurfaced_candidates(db::Pool& pool) {
  return merge::take_unsurfaced_merge_candidates(pool);
}

}  // namespace merge_steps

namespace {

// A read that is one call on the database (commands/pool_step.hpp), on the blocking pool: its
// error in the merge's words, as the web route words it in its own.
template <class C, auto Step>
runtime::awaitable<Outcome<typename C::Answer>> merge_read(core::AppHandle app, typename C::Body body) {
  auto pool = core::held_pool(*app.state);
  if (!pool) co_return std::unexpected(CommandError(kMergeNoPool));
  auto job = run_on(
      std::move(*pool),
      [b = std::move(body)](db::Pool& p) { return run_pool_step<Step, typename C::Body, typename C::Answer>(p, b); },
      merge_command_error);
  co_return co_await std::move(job);
}

runtime::awaitable<Outcome<merge::MergeResult>> merge_people(core::AppHandle app, merge::MergePeopleBody body) {
  auto pool = core::held_pool(*app.state);
  if (!pool) co_return std::unexpected(CommandError(kMergeNoPool));
  auto job = run_on(
      *pool, [b = std::move(body)](db::Pool& p) { return merge_steps::merge_people(p, b); }, merge_command_error);
  auto merged = co_await std::move(job);
  if (!merged) co_return std::unexpected(std::move(merged.error()));
  core::record_local_audit(*app.state, merged->audit->action, std::move(merged->audit->data));
  auto follow = core::after_merge_actions(app, merged->value);
  co_await std::move(follow);
  co_return std::move(merged->value);
}

runtime::awaitable<Outcome<std::uint64_t>> dismiss_person_merge_candidate(core::AppHandle app,
                                                                          merge::DismissMergeCandidateBody body) {
  auto pool = core::held_pool(*app.state);
  if (!pool) co_return std::unexpected(CommandError(kMergeNoPool));
  auto job = run_on(
      *pool, [b = std::move(body)](db::Pool& p) { return merge_steps::dismiss_person_merge_candidate(p, b); },
      merge_command_error);
  auto got = co_await std::move(job);
  if (!got) co_return std::unexpected(std::move(got.error()));
  core::record_local_audit(*app.state, got->audit->action, std::move(got->audit->data));
  core::emit_app_event(app, core::event::PersonMergeCandidatesChanged{got->value});
  co_return got->value;
}

constexpr CommandEntry kMergeCommands[] = {
    declared<PreviewPersonMerge, merge_read<PreviewPersonMerge, &merge_steps::preview_person_merge>>(),
    declared<MergePeople, merge_people>(),
    declared<ListPersonMergeCandidates, merge_read<ListPersonMergeCandidates, &merge_steps::pending_candidates>>(),
    declared<TakeUnsurfacedPersonMergeCandidates,
             merge_read<TakeUnsurfacedPersonMergeCandidates, &merge_steps::take_unsurfaced_candidates>>(),
    declared<DismissPersonMergeCandidate, dismiss_person_merge_candidate>(),
};

}  // namespace

std::span<const CommandEntry> merge_commands() { return kMergeCommands; }

}  // namespace quorel::commands
