// The desktop command verify_zuv_data: the activity verification over the last days, then the
// screen refresh, the recompute requests, the events and the audit record.
#pragma once

#include "app/commands.hpp"
#include "zuv/person_services.hpp"

#include <cstdint>

namespace quorel::app {

// The report as answered: days, scanned, missing, inserted and pages, in this order.
runtime::awaitable<CommandReply> verify_zuv_data(AppHandle app, std::uint32_t days, zuv::PersonServices services);

// The command handler: reads `days` from the arguments.
runtime::awaitable<CommandReply> verify_zuv_data_command(AppHandle app, nlohmann::json args);

}  // namespace quorel::app
