// The user's decisions on which local person a provider person is, or that it is to be ignored.
#pragma once

#include "plan_import/error.hpp"
#include "plan_import/records.hpp"

#include <expected>
#include <span>
#include <string_view>

namespace quorel::db {
class Pool;
}

namespace quorel::plan_import {

// All decisions in one "BEGIN IMMEDIATE" transaction, or none: a kind other than "student" or
// "educator", or a named person who is not a live person of that kind, rolls back with
// person_unavailable; a database failure rolls back with internal. A provider name other than
// "lila", "yopeck" or "ecop" is unknown_provider before anything is opened: no import would ever
// read such rows. Blocks on the pool.
std::expected<void, PlanImportError> save_person_links(db::Pool& pool, std::string_view provider,
                                                       std::span<const PersonLinkDecision> decisions);

}  // namespace quorel::plan_import
