#include "plan_import/person_link.hpp"

#include "db/pool.hpp"
#include "matching/mebbis_match.hpp"

namespace quorel::plan_import {

namespace {

constexpr std::string_view kLevelWords[] = {"high", "medium", "low"};

}  // namespace

PersonDecisionMap person_decision_map(std::vector<db::ExternalPersonLink> links) {
  PersonDecisionMap map;
  map.reserve(links.size());
  for (auto& link : links) {
    PersonKey key{link.external_kind, link.external_id};
    map.insert_or_assign(std::move(key), std::move(link));
  }
  return map;
}

std::vector<LinkCandidate> prepare_link_candidates(std::span<const db::IndividualIdentityRow> rows) {
  std::vector<LinkCandidate> out;
  out.reserve(rows.size());
  for (const auto& r : rows) {
    matching::MatchSubject subject{r.full_name, r.full_name_plain, r.identity_number, r.identity_number_plain};
    out.push_back({r.uuid, matching::prepare_match_subject(subject)});
  }
  return out;
}

ImportPerson resolve_provider_person(const ProviderPerson& person, const PersonDecisionMap& decisions,
                                     std::span<const LinkCandidate> candidates, const LiveUuids& live) {
  if (auto it = decisions.find(person.key); it != decisions.end()) {
    const auto& d = it->second;
    if (d.ignored) return ImportPerson::from(person, std::nullopt, true, true, false, std::nullopt, "remembered");
    if (d.zuv_uuid && live.contains(*d.zuv_uuid))
      return ImportPerson::from(person, *d.zuv_uuid, false, true, false, std::nullopt, "remembered");
  }
  std::optional<std::string> identity;
  if (!person.identity_number.empty()) identity = person.identity_number;
  const matching::ScrapedRow row = matching::make_scraped_row(person.full_name, std::move(identity));
  const std::span<const matching::ScrapedRow> rows(&row, 1);

  int best = 3;
  std::vector<const std::string*> kept;
  for (const auto& c : candidates) {
    int level = matching::mebbis_match_prepared(c.subject, rows).level;
    if (level >= 3 || level > best) continue;
    if (level < best) {
      kept.clear();
      best = level;
    }
    kept.push_back(&c.uuid);
  }
  if (kept.empty()) return ImportPerson::from(person, std::nullopt, false, false, true, std::nullopt, "none");
  std::string word(kLevelWords[best]);
  if (kept.size() > 1) return ImportPerson::from(person, std::nullopt, false, false, true, std::nullopt, word);
  if (best == 0) return ImportPerson::from(person, *kept[0], false, false, false, std::nullopt, word);
  return ImportPerson::from(person, std::nullopt, false, false, true, *kept[0], word);
}

std::vector<ImportPerson> collect_person_link_suggestions(std::span<const ProviderPerson> people,
                                                          const PersonDecisionMap& decisions,
                                                          std::span<const LinkCandidate> educators,
                                                          std::span<const LinkCandidate> students,
                                                          const LiveUuids& live) {
  std::vector<ImportPerson> out;
  out.reserve(people.size());
  for (const auto& p : people)
    out.push_back(resolve_provider_person(p, decisions, p.key.kind == "educator" ? educators : students, live));
  return out;
}

std::expected<std::vector<ImportPerson>, PlanImportError> load_person_resolution_data(
    db::Pool& pool, std::string_view provider, std::span<const ProviderPerson> people) {
  auto links = db::select_external_person_links(pool, provider);
  if (!links) return std::unexpected(PlanImportError::internal((links.error())));
  auto decisions = person_decision_map(std::move(*links));
  auto live_people = db::select_live_individuals(pool);
  if (!live_people) return std::unexpected(PlanImportError::internal((live_people.error())));
  LiveUuids live;
  live.reserve(live_people->educators.size() + live_people->students.size());
  for (const auto& r : live_people->educators) live.insert(r.uuid);
  for (const auto& r : live_people->students) live.insert(r.uuid);
  auto educators = prepare_link_candidates(live_people->educators);
  auto students = prepare_link_candidates(live_people->students);
  return collect_person_link_suggestions(people, decisions, educators, students, live);
}

}  // namespace quorel::plan_import
