// The desktop command verify_zuv_data: the activity verification over the last days, then the
// screen refresh, the recompute requests, the events and the audit record.
#pragma once

#include "commands/dispatcher.hpp"
#include "zuv/person_services.hpp"

#include <cstdint>

namespace quorel::commands {

// The report as answered: days, scanned, missing, inserted and pages, in this order.
runtime::awaitable<CommandReply> verify_zuv_data(core::AppHandle app, std::uint32_t days, zuv::PersonServices services);

// The command handler: reads `days` from the arguments.
runtime::awaitable<CommandReply> verify_zuv_data_command(core::AppHandle app, nlohmann::json args);

}  // namespace quorel::commands
