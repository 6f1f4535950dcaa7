#include "commands/merge.hpp"

#include "core/merge_follow_up.hpp"
#include "core/events.hpp"
#include "core/state.hpp"
#include "log/log.hpp"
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
  static constexpr std::array<std::string_view, 13> kPassed = {
      "name_empty",          "person_not_found",         "identity_invalid",        "merge_not_allowed",
      "merge_role_mismatch", "merge_plan_conflict",      "merge_target_invalid",    "invalid_merge_lineage",
      "merge_candidate_stale", "visible_weekdays_invalid", "merge_target_must_be_zuv", "merge_two_zuv_not_allowed",
      "merged_person_not_restorable"};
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

}  // namespace quorel::commands
