// The MEBBİS commands: applying the matches the user confirmed.
#pragma once

#include "commands/dispatcher.hpp"

namespace quorel::commands {

// Argument `matches`: the confirmed items; answers the number of people changed.
runtime::awaitable<CommandReply> mebbis_apply_matches_command(core::AppHandle app, nlohmann::json args);

}  // namespace quorel::commands
