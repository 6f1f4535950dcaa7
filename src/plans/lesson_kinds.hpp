// The lesson kinds' writes. Blocking: run them on the blocking pool. Errors are texts: an input
// code ("invalid_name", "invalid_color", "invalid_break"), a lock or use code
// ("builtin_name_locked", "default_kind_locked", "builtin_delete_locked", "kind_in_use"), a
// not-found text, or a database error's text.
#pragma once

#include "plans/lesson_kind_records.hpp"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

namespace quorel::db {
class Pool;
}

namespace quorel::plans {

// One INSERT placing the kind last (active, not built-in); answers the new id. A database
// failure, a duplicate name included, answers "query: " + the database's message.
std::expected<std::int64_t, std::string> create_lesson_kind(db::Pool& pool, const CreateLessonKindBody& body);

// Under the settings-row write lock that plan writers take too: read, check the locks, write.
// Answers whether camera check, flexibility or activity changed. A missing kind is
// "not found: lesson kind N"; a database failure answers the database's own message.
std::expected<bool, std::string> update_lesson_kind(db::Pool& pool, const UpdateLessonKindBody& body);

// What the audit row of a lesson kind's creation (beside the id it was given) or of its change
// says of it: the values asked for, a colour or break left off as null.
nlohmann::json lesson_kind_audit_data(std::int64_t id, const CreateLessonKindBody& body);
nlohmann::json lesson_kind_audit_data(const UpdateLessonKindBody& body);

// Read, use count, delete and the clearing of students' default kind in one BEGIN IMMEDIATE
// transaction, so no plan written meanwhile can name the deleted kind. A missing kind is
// "not found: lesson kind N not found"; a database failure "query: " + its message.
std::expected<void, std::string> delete_lesson_kind_if_unused(db::Pool& pool, std::int64_t id);

// Noon of the day at UTC+03:00 ("%Y-%m-%dT12:00:00+03:00"): the time whose day is recomputed after
// a kind's camera check, flexibility or activity changed.
std::string kind_change_recompute_time(std::chrono::system_clock::time_point now);

}  // namespace quorel::plans
