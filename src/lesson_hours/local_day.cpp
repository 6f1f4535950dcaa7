#include "lesson_hours/local_day.hpp"

#include "attendance/day.hpp"
#include "db/pool.hpp"
#include "db/queries/people.hpp"
#include "runtime/runtime.hpp"

namespace quorel::lesson_hours {

runtime::awaitable<std::expected<SaatLocalDay, std::string>> load_saat_local_day(std::shared_ptr<db::Pool> pool,
                                                                                std::string provider,
                                                                                std::chrono::year_month_day date) {
  auto job = [pool = std::move(pool), provider = std::move(provider), date]() -> std::expected<SaatLocalDay, std::string> {
    SaatLocalDay day;
    auto people = db::select_live_individuals(*pool);
    if (!people) return std::unexpected(people.error());
    day.students = saat_candidates(people->students);
    auto links = db::load_person_link_map(*pool, provider);
    if (!links) return std::unexpected(links.error());
    day.links = std::move(*links);
    auto drafts = attendance::build_day_drafts_for_date(*pool, date, std::chrono::system_clock::now());
    if (!drafts) return std::unexpected(drafts.error());
    day.plans = collect_saat_plan_items(*drafts);
    return day;
  };
  co_return co_await runtime::spawn_blocking(std::move(job));
}

std::optional<SaatPersonMatch> resolve_saat_student(std::string_view key, std::string_view name,
                                                    std::string_view identity, const SaatLocalDay& local) {
  auto found = matching::find_linked_or_named_person<SaatCandidate>(key, name, identity, local.students, local.links);
  if (!found) return std::nullopt;
  return SaatPersonMatch{found->uuid, found->low_confidence};
}

}  // namespace quorel::lesson_hours
