// The plans of a day or of a range of days, each with its lesson kind, its educator and its
// students, every person resolved to a display name.
#pragma once

#include "db/connection.hpp"
#include "db/queries/return_mode.hpp"
#include "util/calendar.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::db {

class Pool;

struct LessonKindRef {
  std::int64_t lesson_kind_id = 0;
  std::string lesson_kind_name;
  bool lesson_kind_camera = true;
  bool lesson_kind_flexible = false;
  std::optional<std::string> lesson_kind_color;
  std::optional<std::string> lesson_kind_color_on_time;
  std::optional<std::string> lesson_kind_color_incomplete;
  std::optional<std::string> lesson_kind_color_absent;
  bool lesson_kind_active = true;
  bool operator==(const LessonKindRef&) const = default;
};

struct StudentServiceRef {
  std::int64_t student_service_id = 0;
  std::string student_service_name;
  std::optional<std::string> student_service_color;
  bool student_service_active = true;
  bool operator==(const StudentServiceRef&) const = default;
};

struct StudentReturnRef {
  ReturnServiceMode student_return_mode = ReturnServiceMode::same;
  std::optional<std::string> student_return_note;
  std::optional<StudentServiceRef> return_service;
  bool operator==(const StudentReturnRef&) const = default;
};

struct PlanStudentEntry {
  std::optional<std::string> student_zuv_uuid;
  std::string student_display;  // "—" when nobody is found
  std::optional<StudentServiceRef> pickup_service;
  std::optional<std::string> student_service_note;
  std::optional<StudentReturnRef> student_return;
  bool operator==(const PlanStudentEntry&) const = default;
};

// Values as a row holds them, one after another, each with its storage class: two are equal
// exactly when writing the one's values over the other's leaves the row's bytes as they were.
// Texts and blobs are taken as they are (no UTF-8 check: nothing is shown from them).
class StoredBytes {
 public:
  void clear() { bytes_.clear(); }
  void reserve(std::size_t bytes) { bytes_.reserve(bytes); }
  bool empty() const { return bytes_.empty(); }
  void add(std::optional<std::string_view> text);
  void add(std::optional<std::int64_t> integer);
  // The value of column `i` of the statement's current row, whatever its class.
  void add_column(const Statement& st, int i);
  bool operator==(const StoredBytes&) const = default;

 private:
  std::string bytes_;
};

// One plan with its students (one value per plan, not per plan and student).
struct PlanStudentRow {
  std::int64_t id = 0;
  util::InstantText start_at;
  util::InstantText end_at;
  std::optional<std::string> actual_start_at;
  std::optional<std::string> actual_end_at;
  std::optional<std::string> actual_computed_at;
  std::optional<std::string> actual_source;
  std::optional<std::string> expected_start_at;
  std::optional<std::int64_t> shifted_by_plan_id;
  std::optional<std::string> shifted_by_uuid;
  std::optional<std::string> educator_zuv_uuid;
  std::string educator_display;  // "—" when nobody is found
  LessonKindRef lesson_kind;
  std::vector<PlanStudentEntry> students;
  // With StoredComputation::bytes_only, for a plan whose bytes are kept: actual_start_at,
  // actual_end_at, actual_computed_at, actual_source, expected_start_at, expected_end_at,
  // shifted_by_plan_id and shifted_by_uuid as stored, in this order. Empty otherwise.
  StoredBytes stored_computation;
  bool operator==(const PlanStudentRow&) const = default;
};
using DayPlan = PlanStudentRow;

// Whether a plan read fills the columns of the plan's stored computation (actual_start_at,
// actual_end_at, actual_computed_at, actual_source, expected_start_at, shifted_by_plan_id,
// shifted_by_uuid), or leaves them unset and keeps only their stored bytes (with
// expected_end_at's) in stored_computation: for a caller that writes every one of them anew,
// with the stamp given as actual_computed_at or NULL, and leaves a plan whose row would not change
// as it is. The bytes are kept only for a plan whose actual_computed_at is NULL or that stamp (any
// other plan's row changes with the write); a stored value of any class reads.
enum class StoredComputation { read, bytes_only };

// Plans whose start text begins with the date's text, by start, educator name, student name.
// `stamp`: the actual_computed_at of a bytes_only read.
Result<std::vector<PlanStudentRow>> select_plans_for_day(Connection& c, std::chrono::year_month_day date,
                                                         StoredComputation stored = StoredComputation::read,
                                                         std::string_view stamp = {});
// Plans starting on any day from first to last, both included.
Result<std::vector<PlanStudentRow>> select_plans_for_range(Connection& c, std::string_view first,
                                                           std::string_view last);

Result<std::vector<PlanStudentRow>> select_plans_for_day(Pool& pool, std::chrono::year_month_day date);
Result<std::vector<PlanStudentRow>> select_plans_for_range(Pool& pool, std::string_view first, std::string_view last);

}  // namespace quorel::db
