// The last check before a plan is written, run inside the write's own transaction: it takes the
// database's write lock, so plan writes run one after another and nothing it verifies can change
// before the caller commits, then checks the lesson kind, the chosen services and the people.
//
//   auto tx = Transaction::deferred(conn);
//   if (auto g = check_plan_guard(*tx, educator, students, picks, kind_id); !g) return g.error();
//   ... write the plan and its students ..., then tx->commit()
#pragma once

#include "db/connection.hpp"
#include "db/queries/error.hpp"
#include "db/queries/plans.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <variant>

namespace quorel::db {

// One person a plan names, as the guard reads it.
struct PersonCheckRow {
  std::string uuid;
  std::optional<std::int32_t> individual_type;
  std::optional<std::string> deleted_at;
  std::optional<std::string> merged_into_uuid;
};
// The people read by the guard, keyed by their uuid as stored (byte for byte).
using GuardPeople = std::unordered_map<std::string, PersonCheckRow>;

// The guard's step for one person: its row, or "plan_guard:person_not_found:<uuid>",
// "plan_guard:person_merged:<uuid>|<target>" or "plan_guard:person_deleted:<uuid>". The role is
// the caller's to judge.
std::expected<const PersonCheckRow*, DbError> check_guard_person(const GuardPeople& people, const std::string& uuid);

// Fails with DbError::invalid_data holding a "plan_guard:" code at the first failed check, or with
// DbError::query holding the database's error (the lock not obtained in time, a damaged people
// row). The transaction stays open either way; the caller rolls back on an error.
std::expected<void, DbError> check_plan_guard(Transaction& tx, std::string_view educator_uuid,
                                              std::span<const std::string> student_uuids,
                                              std::span<const StudentServicePick> service_picks,
                                              std::int64_t lesson_kind_id);

// The plan issue of a guard refusal in its serialized form ({"kind":…, "person_uuid":…, …}), or
// nothing when the error is not one of the guard's codes.
std::optional<nlohmann::ordered_json> plan_guard_issue(const DbError& error);

}  // namespace quorel::db
