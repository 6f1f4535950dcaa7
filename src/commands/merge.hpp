// The desktop's person merge: the preview, the merge with its audit record, and what follows a
// merge (the touched days recomputed, the rewritten screens restarted, the interfaces told).
#pragma once

#include "commands/reply.hpp"
#include "merge/records.hpp"

#include <string_view>

namespace quorel::commands {

// The merge codes the desktop receives as they are; any other text becomes "internal_error",
// logged first as "person merge command failed".
std::string merge_command_error(std::string_view text);

runtime::awaitable<CommandReply> preview_person_merge_command(core::AppHandle app, nlohmann::json args);
runtime::awaitable<CommandReply> merge_people_command(core::AppHandle app, nlohmann::json args);
runtime::awaitable<CommandReply> list_person_merge_candidates_command(core::AppHandle app, nlohmann::json args);
runtime::awaitable<CommandReply> take_unsurfaced_person_merge_candidates_command(core::AppHandle app,
                                                                                nlohmann::json args);
runtime::awaitable<CommandReply> dismiss_person_merge_candidate_command(core::AppHandle app, nlohmann::json args);

}  // namespace quorel::commands
