// The MEBBİS commands: the scrape of the ministry's lists and applying the matches the user confirmed.
#pragma once

#include "commands/command.hpp"
#include "commands/reply.hpp"

#include <cstdint>
#include <span>
#include <string_view>

namespace quorel::mebbis {
struct ApplyBody;
struct MatchPersons;
}

namespace quorel::commands {

struct NoArgs;

// Starts the scrape of the MEBBİS lists in the background ("already_running" while one runs);
// the outcome arrives as "mebbis_scrape_done" or "mebbis_scrape_error".
struct MebbisStartScrape : Command<"mebbis_start_scrape", NoArgs, void> {};
// Ends the sign-in wait of a running scrape and empties its slot; answers null.
struct MebbisCancelScrape : Command<"mebbis_cancel_scrape", NoArgs, void> {};
// Argument `matches`: the confirmed items; answers the number of people changed.
struct MebbisApplyMatches : Command<"mebbis_apply_matches", mebbis::ApplyBody, std::uint64_t> {};
// A web route only: the hub hands its people to a client copy's scrape through it
// (mebbis_start_scrape asks for it); the desktop has no such command.
struct MebbisMatchPersons : Command<"mebbis_match_persons", NoArgs, mebbis::MatchPersons> {};

struct CommandEntry;
// The MEBBİS commands, declared once (commands/declare.hpp).
std::span<const CommandEntry> mebbis_commands();

}  // namespace quorel::commands
