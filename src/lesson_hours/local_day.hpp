// The local side of a lesson-hour preview: the live students, the provider's student links and
// the date's plans, read after the provider's day has arrived.
#pragma once

#include "db/queries/links.hpp"
#include "lesson_hours/saat.hpp"
#include "runtime/condition.hpp"

#include <chrono>
#include <expected>
#include <memory>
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

}  // namespace quorel::lesson_hours
