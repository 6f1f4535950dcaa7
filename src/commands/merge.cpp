#include "commands/merge.hpp"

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
  if (!source) co_return std::unexpected(source.error());
  auto target = a.required<std::string>("targetUuid");
  if (!target) co_return std::unexpected(target.error());
  auto pool = core::held_pool(*app.state);
  if (!pool) co_return std::unexpected(CommandError("internal_error"));
  auto job = [pool = *pool, s = std::move(*source), t = std::move(*target)] {
    return merge::preview_person_merge_counts(*pool, s, t);
  };
  auto preview = co_await runtime::spawn_blocking(std::move(job));
  if (!preview) co_return std::unexpected(CommandError(merge_command_error(preview.error())));
  co_return wire::write(*preview);
}

runtime::awaitable<CommandReply> merge_people_command(core::AppHandle app, nlohmann::json args) {
  wire::CommandArgs a("merge_people", args);
  auto input = a.required<merge::MergePeopleInput>("input");
  if (!input) co_return std::unexpected(input.error());
  auto pool = core::held_pool(*app.state);
  if (!pool) co_return std::unexpected(CommandError("internal_error"));
  auto job = [pool = *pool, in = std::move(*input)]() mutable {
    return merge::commit_merge_and_refresh_candidates(*pool, std::move(in));
  };
  auto merged = co_await runtime::spawn_blocking(std::move(job));
  if (!merged) co_return std::unexpected(CommandError(merge_command_error(merged.error())));
  core::record_local_audit(*app.state, "person.merge", merge::merge_audit_data(*merged));
  auto follow = core::after_merge_actions(app, *merged);
  co_await std::move(follow);
  co_return wire::write(*merged);
}

namespace {

// A merge-area read or decision on the blocking pool: no pool is internal_error, a failure its
// merge code.
template <class F>
runtime::awaitable<std::expected<std::invoke_result_t<F&, db::Pool&>, CommandError>> run_merge_job(
    const core::AppHandle& app, F job) {
  using Out = std::expected<std::invoke_result_t<F&, db::Pool&>, CommandError>;
  auto pool = core::held_pool(*app.state);
  if (!pool) co_return Out(std::unexpected(CommandError("internal_error")));
  auto run = [pool = *pool, job = std::move(job)]() mutable { return job(*pool); };
  co_return Out(co_await runtime::spawn_blocking(std::move(run)));
}

}  // namespace

runtime::awaitable<CommandReply> list_person_merge_candidates_command(core::AppHandle app, nlohmann::json) {
  auto got = co_await run_merge_job(app, [](db::Pool& pool) { return merge::list_pending_merge_candidates(pool); });
  if (!got) co_return std::unexpected(got.error());
  if (!*got) co_return std::unexpected(CommandError(merge_command_error(got->error())));
  co_return wire::write(**got);
}

runtime::awaitable<CommandReply> take_unsurfaced_person_merge_candidates_command(core::AppHandle app, nlohmann::json) {
  auto got = co_await run_merge_job(app, [](db::Pool& pool) { return merge::take_unsurfaced_merge_candidates(pool); });
  if (!got) co_return std::unexpected(got.error());
  if (!*got) co_return std::unexpected(CommandError(merge_command_error(got->error())));
  co_return wire::write(**got);
}

runtime::awaitable<CommandReply> dismiss_person_merge_candidate_command(core::AppHandle app, nlohmann::json args) {
  wire::CommandArgs a("dismiss_person_merge_candidate", args);
  auto first = a.required<std::string>("personAUuid");
  if (!first) co_return std::unexpected(first.error());
  auto second = a.required<std::string>("personBUuid");
  if (!second) co_return std::unexpected(second.error());
  auto fingerprint = a.required<std::string>("evidenceFingerprint");
  if (!fingerprint) co_return std::unexpected(fingerprint.error());
  auto got = co_await run_merge_job(app, [&](db::Pool& pool) {
    return merge::dismiss_person_merge_candidate(pool, *first, *second, *fingerprint);
  });
  if (!got) co_return std::unexpected(got.error());
  if (!*got) co_return std::unexpected(CommandError(merge_command_error(got->error())));
  core::record_local_audit(*app.state, "person.merge_candidate_dismiss",
                           nlohmann::json{{"person_a_uuid", *first}, {"person_b_uuid", *second}});
  core::emit_app_event(app, core::event::PersonMergeCandidatesChanged{**got});
  co_return std::to_string(**got);
}

}  // namespace quorel::commands
