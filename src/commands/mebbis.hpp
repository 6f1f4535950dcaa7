// The MEBBİS commands: the scrape of the ministry's lists and applying the matches the user confirmed.
#pragma once

#include "commands/reply.hpp"

namespace quorel::commands {

// Starts the scrape of the MEBBİS lists in the background ("already_running" while one runs);
// the outcome arrives as "mebbis_scrape_done" or "mebbis_scrape_error".
runtime::awaitable<CommandReply> mebbis_start_scrape_command(core::AppHandle app, nlohmann::json args);
// Ends the sign-in wait of a running scrape and empties its slot; answers null.
runtime::awaitable<CommandReply> mebbis_cancel_scrape_command(core::AppHandle app, nlohmann::json args);
// Argument `matches`: the confirmed items; answers the number of people changed.
runtime::awaitable<CommandReply> mebbis_apply_matches_command(core::AppHandle app, nlohmann::json args);

}  // namespace quorel::commands
