#include "commands/merge.hpp"

#include "commands/pool_job.hpp"
#include "core/merge_follow_up.hpp"
#include "core/events.hpp"
#include "core/state.hpp"
#include "log/log.hpp"
#include "merge/candidates.hpp"
#include "merge/decisions.hpp"
#include "merge/execute.hpp"
#include "merge/preview.hpp"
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

runtime::awaitable<CommandReply> preview_person_merge_command(core::AppHandle app, nlohmann::json args) {
  wire::CommandArgs a("preview_person_merge", args);
  auto source = a.required<std::string>("sourceUuid");
  if (!source) return refuse(source.error());
  auto target = a.required<std::string>("targetUuid");
  if (!target) return refuse(target.error());
  return answer_on_held_pool(
      *app.state,
      [s = std::move(*source), t = std::move(*target)](db::Pool& p) {
        return written(merge::preview_person_merge_counts(p, s, t), merge_command_error);
      },
      kMergeNoPool);
}

runtime::awaitable<CommandReply> merge_people_command(core::AppHandle app, nlohmann::json args) {
  wire::CommandArgs a("merge_people", args);
  auto input = a.required<merge::MergePeopleInput>("input");
  if (!input) co_return std::unexpected(input.error());
  auto pool = core::held_pool(*app.state);
  if (!pool) co_return std::unexpected(CommandError(kMergeNoPool));
  auto job = run_on(
      *pool,
      [in = std::move(*input)](db::Pool& p) mutable { return merge::commit_merge_and_refresh_candidates(p, std::move(in)); },
      merge_command_error);
  auto merged = co_await std::move(job);
  if (!merged) co_return std::unexpected(std::move(merged.error()));
  core::record_local_audit(*app.state, "person.merge", merge::merge_audit_data(*merged));
  auto follow = core::after_merge_actions(app, *merged);
  co_await std::move(follow);
  co_return wire::write(*merged);
}

runtime::awaitable<CommandReply> list_person_merge_candidates_command(core::AppHandle app, nlohmann::json) {
  return answer_on_held_pool(
      *app.state, [](db::Pool& p) { return written(merge::list_pending_merge_candidates(p), merge_command_error); },
      kMergeNoPool);
}

runtime::awaitable<CommandReply> take_unsurfaced_person_merge_candidates_command(core::AppHandle app, nlohmann::json) {
  return answer_on_held_pool(
      *app.state, [](db::Pool& p) { return written(merge::take_unsurfaced_merge_candidates(p), merge_command_error); },
      kMergeNoPool);
}

runtime::awaitable<CommandReply> dismiss_person_merge_candidate_command(core::AppHandle app, nlohmann::json args) {
  wire::CommandArgs a("dismiss_person_merge_candidate", args);
  auto first = a.required<std::string>("personAUuid");
  if (!first) co_return std::unexpected(first.error());
  auto second = a.required<std::string>("personBUuid");
  if (!second) co_return std::unexpected(second.error());
  auto fingerprint = a.required<std::string>("evidenceFingerprint");
  if (!fingerprint) co_return std::unexpected(fingerprint.error());
  auto pool = core::held_pool(*app.state);
  if (!pool) co_return std::unexpected(CommandError(kMergeNoPool));
  auto job = run_on(
      *pool,
      [a = *first, b = *second, f = std::move(*fingerprint)](db::Pool& p) {
        return merge::dismiss_person_merge_candidate(p, a, b, f);
      },
      merge_command_error);
  auto got = co_await std::move(job);
  if (!got) co_return std::unexpected(std::move(got.error()));
  core::record_local_audit(*app.state, "person.merge_candidate_dismiss",
                           nlohmann::json{{"person_a_uuid", *first}, {"person_b_uuid", *second}});
  core::emit_app_event(app, core::event::PersonMergeCandidatesChanged{*got});
  co_return std::to_string(*got);
}

}  // namespace quorel::commands
