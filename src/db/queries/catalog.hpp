// The lesson-kind and service catalogues.
#pragma once

#include "db/connection.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorel::db {

class Pool;

struct LessonKind {
  std::int64_t id = 0;
  std::string name;
  bool camera_check = true;
  bool flexible = false;
  std::optional<std::string> color;
  std::optional<std::string> color_on_time;
  std::optional<std::string> color_incomplete;
  std::optional<std::string> color_absent;
  bool active = true;
  std::int64_t break_minutes = 10;
  bool is_builtin = false;
  std::int64_t sort_order = 0;
  bool operator==(const LessonKind&) const = default;
};

struct Service {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> color;
  std::optional<std::string> note;
  bool active = true;
  std::int64_t sort_order = 0;
  bool operator==(const Service&) const = default;
};

class RowReader;
Result<LessonKind> read_lesson_kind_row(const RowReader& r);
Result<Service> read_service_row(const RowReader& r);

// Every kind, inactive ones included, by sort_order then id.
// The four built-in lesson kinds where their ids are free, then the renames of two older names
// (only where no other row has the new name yet). Stops at the first error.
Result<void> seed_builtin_lesson_kinds(Connection& c);

Result<std::vector<LessonKind>> select_lesson_kinds(Connection& c);
// The kind, or nothing when no row has the id.
Result<std::optional<LessonKind>> select_lesson_kind(Connection& c, std::int64_t id);
// Every service, inactive ones included, by sort_order then id.
Result<std::vector<Service>> select_services(Connection& c);

Result<std::vector<LessonKind>> select_lesson_kinds(Pool& pool);
Result<std::optional<LessonKind>> select_lesson_kind(Pool& pool, std::int64_t id);
Result<std::vector<Service>> select_services(Pool& pool);

// The items of the list answers, in the same order: every field but sort_order.
nlohmann::ordered_json map_lesson_kinds_for_list(const std::vector<LessonKind>& kinds);
nlohmann::ordered_json map_services_for_list(const std::vector<Service>& services);

}  // namespace quorel::db
