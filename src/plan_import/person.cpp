#include "plan_import/person.hpp"

#include <algorithm>

namespace quorel::plan_import {

std::optional<std::vector<std::string>> resolve_lesson_students(std::span<const PersonKey> students,
                                                                std::span<const ImportPerson> people) {
  std::vector<std::string> out;
  out.reserve(students.size());
  for (const auto& student : students) {
    auto it = std::find_if(people.begin(), people.end(), [&](const ImportPerson& p) { return p.key == student; });
    if (it == people.end() || !it->resolved_uuid) return std::nullopt;
    out.push_back(*it->resolved_uuid);
  }
  return out;
}

}  // namespace quorel::plan_import
