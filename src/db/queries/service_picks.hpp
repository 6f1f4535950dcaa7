// Students' transport choices keyed by the student's uuid: the defaults stored on the person and
// the choices stored for one plan.
#pragma once

#include "db/connection.hpp"
#include "db/queries/return_mode.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorel::db {

using StudentServicePicks = std::unordered_map<std::string, StudentServicePick>;

// The rows of a query on individuals with the columns uuid, service_id, service_note,
// return_service_mode, return_service_id and return_note, stepped to their end; a later row of a
// uuid wins. The mode text is exactly "none" or "other", anything else reads as same. A row that
// does not read fails the whole collection.
Result<StudentServicePicks> collect_student_service_defaults(Statement& rows);

// One plan_students row of a plan that names a student.
struct PlanStudentServiceRecord {
  std::string student_zuv_uuid;
  std::optional<std::int64_t> service_id;
  std::optional<std::string> service_note;
  std::string return_service_mode;
  std::optional<std::int64_t> return_service_id;
  std::optional<std::string> return_note;
};

// The plan's choices by student; a student listed twice keeps the later row's choice.
StudentServicePicks collect_plan_student_services(std::vector<PlanStudentServiceRecord> records);

}  // namespace quorel::db
