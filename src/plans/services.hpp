// The service catalogue's writes: the transport services a student's service choice names.
// Blocking: run them on the blocking pool. Each answers its error as a text: an input code
// ("invalid_name", "invalid_color", "invalid_note"), "name_taken", or a database error's text
// ("query: …", "not found: service N not found").
#pragma once

#include "plans/service_records.hpp"

#include <cstdint>
#include <expected>
#include <string>

namespace quorel::db {
class Pool;
}

namespace quorel::plans {

// One INSERT placing the service last; answers the new id.
std::expected<std::int64_t, std::string> create_service(db::Pool& pool, const CreateServiceBody& body);

// Replaces name, colour, note and the active flag at once.
std::expected<void, std::string> update_service(db::Pool& pool, const UpdateServiceBody& body);

// In one BEGIN IMMEDIATE transaction: refused (false, nothing changed) while a lesson student
// names the service as pick-up or return service; else the row is deleted and every student
// default pointing to it is cleared.
std::expected<bool, std::string> delete_service_if_unused(db::Pool& pool, std::int64_t id);

}  // namespace quorel::plans
