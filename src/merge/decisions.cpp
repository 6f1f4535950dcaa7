#include "merge/decisions.hpp"

#include "merge/candidates.hpp"
#include "merge/lookups.hpp"
#include "people/local.hpp"
#include "people/names.hpp"
#include "people/person.hpp"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <set>

namespace quorel::merge {

namespace {

std::pair<const std::string&, const std::string&> in_pair_order(const std::string& a, const std::string& b) {
  if (uuid_before(b, a)) return {b, a};
  return {a, b};
}

// The proposal's stage: the pair's evidence computed now and the candidate row written.
db::Result<void> stage_local_merge_proposal(db::Connection& c, const std::string& local, const std::string& target) {
  auto l = load_merge_person_row(c, local);
  if (!l) return std::unexpected(l.error());
  auto t = load_merge_person_row(c, target);
  if (!t) return std::unexpected(t.error());
  if (!*l || !*t) return std::unexpected(std::string("person_not_found"));
  if (local == target || (*l)->merged_into_uuid || (*t)->merged_into_uuid)
    return std::unexpected(std::string("merge_target_invalid"));
  auto evidence = classify_merge_evidence(**l, **t);
  if (!evidence) return std::unexpected(std::string("merge_candidate_stale"));
  auto [a, b] = order_pair_by_uuid(**l, **t);
  thread_local boost::uuids::random_generator generate;
  auto written = c.execute(
      "INSERT INTO person_merge_candidates (person_a_uuid, person_b_uuid, evidence, evidence_fingerprint, status,"
      " detected_at, decided_at, last_seen_sync_run, surfaced_at)"
      " VALUES (?1, ?2, ?3, ?4, 'pending', datetime('now'), NULL, ?5, datetime('now'))"
      " ON CONFLICT (person_a_uuid, person_b_uuid) DO UPDATE SET"
      "  status = CASE WHEN person_merge_candidates.status = 'merged' THEN 'merged' ELSE 'pending' END,"
      "  decided_at = CASE WHEN person_merge_candidates.status = 'merged' THEN person_merge_candidates.decided_at"
      "   ELSE NULL END,"
      "  evidence = excluded.evidence, evidence_fingerprint = excluded.evidence_fingerprint,"
      "  last_seen_sync_run = excluded.last_seen_sync_run,"
      "  surfaced_at = COALESCE(person_merge_candidates.surfaced_at, datetime('now'))",
      a.uuid, b.uuid, std::string(merge_evidence_text(*evidence)), merge_evidence_fingerprint(a, b, *evidence),
      boost::uuids::to_string(generate()));
  if (!written) return std::unexpected(written.error());
  return {};
}

}  // namespace

db::Result<std::uint64_t> dismiss_person_merge_candidate(db::Pool& pool, const std::string& person_a_uuid,
                                                         const std::string& person_b_uuid,
                                                         const std::string& evidence_fingerprint,
                                                         const PendingCount& count) {
  auto [a, b] = in_pair_order(person_a_uuid, person_b_uuid);
  auto held = begin_immediate(pool);
  if (!held) return std::unexpected(held.error());
  auto& c = held->connection();
  auto changed = c.execute(
      "UPDATE person_merge_candidates SET status = 'dismissed', decided_at = datetime('now')"
      " WHERE person_a_uuid = ?1 AND person_b_uuid = ?2 AND evidence_fingerprint = ?3 AND status = 'pending'",
      a, b, evidence_fingerprint);
  if (!changed) return std::unexpected(changed.error());
  if (*changed == 0) return std::unexpected(std::string("merge_candidate_stale"));
  auto pending = count ? count(c) : count_pending_merge_candidates(c);
  if (!pending) return std::unexpected(pending.error());
  if (auto done = held->commit(); !done) return std::unexpected(done.error());
  return *pending;
}

db::Result<std::vector<MergeCandidate>> take_unsurfaced_merge_candidates(db::Pool& pool) {
  auto held = begin_immediate(pool);
  if (!held) return std::unexpected(held.error());
  auto& c = held->connection();
  std::set<std::pair<std::string, std::string>> unsurfaced;
  auto walked = c.for_each(
      "SELECT m.person_a_uuid, m.person_b_uuid FROM person_merge_candidates m"
      " JOIN individuals a ON a.uuid = m.person_a_uuid AND a.merged_into_uuid IS NULL"
      " JOIN individuals b ON b.uuid = m.person_b_uuid AND b.merged_into_uuid IS NULL"
      " WHERE m.status = 'pending' AND m.surfaced_at IS NULL",
      [&unsurfaced](const db::Statement& st) { unsurfaced.emplace(st.get<std::string>(0), st.get<std::string>(1)); });
  if (!walked) return std::unexpected(walked.error());
  if (unsurfaced.empty()) return std::vector<MergeCandidate>{};  // rolled back: nothing was written
  auto marked = c.execute(
      "UPDATE person_merge_candidates SET surfaced_at = datetime('now') WHERE status = 'pending' AND surfaced_at IS NULL");
  if (!marked) return std::unexpected(marked.error());
  auto listed = list_pending_merge_candidates(c);
  if (!listed) return std::unexpected(listed.error());
  if (auto done = held->commit(); !done) return std::unexpected(done.error());
  std::vector<MergeCandidate> out;
  for (auto& candidate : *listed)
    if (unsurfaced.contains({candidate.person_a.uuid, candidate.person_b.uuid})) out.push_back(std::move(candidate));
  return out;
}

std::expected<people::Individual, people::PeopleError> prepare_local_person_merge(
    db::Pool& pool, const people::UpdateLocalPersonInput& input, const std::string& target_uuid) {
  using people::PeopleError;
  using people::PeopleErrorKind;
  auto valid = people::validate_local_person_input(input.full_name_plain, input.identity_number_plain,
                                                   input.show_in_planning, input.visible_weekdays, input.phone);
  if (!valid) return std::unexpected(valid.error());
  if (!valid->identity_number_plain || input.uuid == target_uuid)
    return std::unexpected(PeopleErrorKind::duplicate_merge_target_invalid);

  auto conn = pool.acquire();
  if (!conn) return std::unexpected(people::people_internal_error("begin local merge proposal", conn.error()));
  auto tx = db::Transaction::immediate(**conn);
  if (!tx) return std::unexpected(people::people_internal_error("begin local merge proposal", tx.error()));
  auto& c = tx->connection();

  auto local = people::load_individual(c, input.uuid);
  if (!local) return std::unexpected(local.error());
  if (!*local) return std::unexpected(PeopleErrorKind::person_not_found);
  if ((*local)->merged_into_uuid) return std::unexpected(PeopleError::person_merged(*(*local)->merged_into_uuid));
  if ((*local)->deleted_at) return std::unexpected(PeopleErrorKind::person_deleted);
  if ((*local)->source != people::PersonSource::local) return std::unexpected(PeopleErrorKind::person_not_local);

  auto target = people::load_individual(c, target_uuid);
  if (!target) return std::unexpected(target.error());
  if (!*target) return std::unexpected(PeopleErrorKind::person_not_found);
  const auto role = (*local)->individual_type;
  if ((*target)->merged_into_uuid || !role || (*role != 1 && *role != 2) || (*target)->individual_type != role)
    return std::unexpected(PeopleErrorKind::duplicate_merge_target_invalid);
  if (!(*target)->identity_number_plain) return std::unexpected(PeopleErrorKind::duplicate_merge_target_invalid);
  auto target_number = people::normalize_identity_number(*(*target)->identity_number_plain);
  if (!target_number) return std::unexpected(target_number.error());
  if (!*target_number || **target_number != *valid->identity_number_plain)
    return std::unexpected(PeopleErrorKind::duplicate_merge_target_invalid);

  if (auto w = people::update_local_person_fields(c, input.uuid, *valid); !w) return std::unexpected(w.error());
  if (auto staged = stage_local_merge_proposal(c, input.uuid, target_uuid); !staged)
    return std::unexpected(people::people_internal_error("stage local merge proposal", staged.error()));
  auto saved = people::load_individual(c, input.uuid);
  if (!saved) return std::unexpected(saved.error());
  if (!*saved) return std::unexpected(PeopleErrorKind::internal_error);
  if (auto r = tx->commit(); !r)
    return std::unexpected(people::people_internal_error("commit local merge proposal", r.error()));
  return std::move(**saved);
}

}  // namespace quorel::merge
