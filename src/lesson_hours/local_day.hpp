// The local side of a lesson-hour preview: the live students, the provider's student links and
// the date's plans, read after the provider's day has arrived.
#pragma once

#include "db/queries/links.hpp"
#include "lesson_hours/saat.hpp"
#include "runtime/condition.hpp"

#include <chrono>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::db {
class Pool;
}

namespace quorel::lesson_hours {

struct SaatLocalDay {
  std::vector<SaatCandidate> students;
  db::PersonLinkMap links;
  std::vector<SaatPlanItem> plans;
};

// Reads on the blocking pool; the database error's text on failure.
runtime::awaitable<std::expected<SaatLocalDay, std::string>> load_saat_local_day(std::shared_ptr<db::Pool> pool,
                                                                                std::string provider,
                                                                                std::chrono::year_month_day date);

// The local person of a provider's student, by link, identity number or name.
std::optional<SaatPersonMatch> resolve_saat_student(std::string_view key, std::string_view name,
                                                    std::string_view identity, const SaatLocalDay& local);

// A provider's student as the matching reads it: the key the preview files it under, and the
// number, name and identity number it is resolved by.
struct SaatStudentRef {
  std::string key;
  std::string number;
  std::string_view name;
  std::string identity;
};

// Each record's first student resolved once by its key (`ref(student)`); unresolved students are
// absent.
template <class Record, class Ref>
SaatStudentMap resolve_first_students(std::span<const Record> records, const SaatLocalDay& local, Ref ref) {
  SaatStudentMap out;
  for (const auto& r : records) {
    if (r.students.empty()) continue;
    SaatStudentRef s = ref(r.students.front());
    if (out.contains(s.key)) continue;
    if (auto m = resolve_saat_student(s.number, s.name, s.identity, local))
      out.emplace(std::move(s.key), std::move(*m));
  }
  return out;
}

}  // namespace quorel::lesson_hours
