// The service catalogue and lesson kind commands: list, create, update, delete of each. Every one
// answers "pool_unavailable" before anything else while the database is not open.
#pragma once

#include "commands/reply.hpp"

namespace quorel::commands {

runtime::awaitable<CommandReply> list_services_command(core::AppHandle app, nlohmann::json args);
runtime::awaitable<CommandReply> create_service_command(core::AppHandle app, nlohmann::json args);
runtime::awaitable<CommandReply> update_service_command(core::AppHandle app, nlohmann::json args);
runtime::awaitable<CommandReply> delete_service_command(core::AppHandle app, nlohmann::json args);

runtime::awaitable<CommandReply> list_lesson_kinds_command(core::AppHandle app, nlohmann::json args);
runtime::awaitable<CommandReply> create_lesson_kind_command(core::AppHandle app, nlohmann::json args);
runtime::awaitable<CommandReply> update_lesson_kind_command(core::AppHandle app, nlohmann::json args);
runtime::awaitable<CommandReply> delete_lesson_kind_command(core::AppHandle app, nlohmann::json args);

}  // namespace quorel::commands
