// The provider choice and the eÇop transport in the settings row, as the provider dialog of both
// user interfaces changes them. Every function blocks on the pool.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace quorel::db {
class Pool;
}

namespace quorel::plan_import {

inline bool is_ecop_transport_name(std::string_view t) { return t == "web" || t == "mysql"; }

// "invalid_provider" for a name other than exactly "lila", "ecop" or "yopeck", before the pool is
// used. The settings row is made first when it is missing, so the choice is never lost silently.
std::expected<void, std::string> set_external_provider(db::Pool& pool, std::string_view provider);

// Forgets the chosen provider together with its stored login, in one "BEGIN IMMEDIATE"
// transaction: either both change or neither. Other providers' logins stay.
std::expected<void, std::string> remove_external_provider(db::Pool& pool);

// "invalid_transport" for a value other than exactly "web" or "mysql", before the pool is used;
// the settings row is made first when it is missing.
std::expected<void, std::string> set_ecop_transport(db::Pool& pool, std::string_view transport);

}  // namespace quorel::plan_import
