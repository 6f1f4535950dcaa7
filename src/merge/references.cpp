#include "merge/references.hpp"

#include "db/queries/row.hpp"
#include "merge/lookups.hpp"

#include <nlohmann/json.hpp>

namespace quorel::merge {

db::Result<std::optional<PendingCandidate>> read_pending_candidate(db::Connection& conn, const std::string& a,
                                                                   const std::string& b) {
  const bool a_first = !uuid_before(b, a);
  auto st = conn.prepare(
      "SELECT evidence, evidence_fingerprint FROM person_merge_candidates "
      "WHERE person_a_uuid = ?1 AND person_b_uuid = ?2 AND status = 'pending'",
      a_first ? a : b, a_first ? b : a);
  if (!st) return std::unexpected(st.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<PendingCandidate>{};
  db::RowReader r(*st);
  auto evidence = r.get<std::string>("evidence");
  if (!evidence) return std::unexpected(evidence.error());
  auto fingerprint = r.get<std::string>("evidence_fingerprint");
  if (!fingerprint) return std::unexpected(fingerprint.error());
  return std::optional<PendingCandidate>(PendingCandidate{std::move(*evidence), std::move(*fingerprint)});
}

db::Result<std::pair<MergeEvidence, std::string>> require_pending_candidate(db::Connection& conn,
                                                                            const std::string& source,
                                                                            const std::string& target) {
  auto found = read_pending_candidate(conn, source, target);
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::unexpected(std::string("merge_candidate_stale"));
  auto kind = parse_merge_evidence((*found)->evidence);
  if (!kind) return std::unexpected(kind.error());
  if (*kind == MergeEvidence::role_conflict) return std::unexpected(std::string("merge_role_mismatch"));
  return std::pair{*kind, std::move((*found)->evidence_fingerprint)};
}

db::Result<std::vector<EducatorScreen>> read_educator_screens(db::Connection& conn) {
  std::vector<EducatorScreen> out;
  auto walked = conn.for_each(
      "SELECT id, config_json FROM screens WHERE kind = 'educator_session_tracking'",
      [&out](const db::Statement& st) -> db::Result<void> {
        db::RowReader r(st);
        auto id = r.get<std::int64_t>("id");
        if (!id) return std::unexpected(id.error());
        auto text = r.get<std::string>("config_json");
        if (!text) return std::unexpected(text.error());
        auto config = nlohmann::json::parse(*text, nullptr, false);
        if (config.is_discarded()) return std::unexpected(std::string(kScreenConfigInvalid));
        out.push_back({*id, std::move(config)});
        return {};
      });
  if (!walked) return std::unexpected(walked.error());
  return out;
}

bool screen_follows(const nlohmann::json& config, std::string_view uuid) {
  if (!config.is_object()) return false;
  auto it = config.find("educator_uuid");
  return it != config.end() && it->is_string() && it->get_ref<const std::string&>() == uuid;
}

db::Result<MergeReferenceCounts> count_merge_references(db::Connection& conn, const std::string& uuid) {
  MergeReferenceCounts counts;
  const std::pair<std::int64_t MergeReferenceCounts::*, const char*> statements[] = {
      {&MergeReferenceCounts::activities, "SELECT COUNT(*) FROM activities WHERE individual_uuid = ?1"},
      {&MergeReferenceCounts::educator_plans, "SELECT COUNT(*) FROM plans WHERE educator_zuv_uuid = ?1"},
      {&MergeReferenceCounts::shifted_plans, "SELECT COUNT(*) FROM plans WHERE shifted_by_uuid = ?1"},
      {&MergeReferenceCounts::student_plans, "SELECT COUNT(*) FROM plan_students WHERE student_zuv_uuid = ?1"},
      {&MergeReferenceCounts::scoped_users, "SELECT COUNT(*) FROM users WHERE scoped_educator_uuid = ?1"},
      {&MergeReferenceCounts::external_person_links, "SELECT COUNT(*) FROM external_person_links WHERE zuv_uuid = ?1"},
      {&MergeReferenceCounts::contacts, "SELECT COUNT(*) FROM individual_contact WHERE uuid = ?1"},
  };
  for (const auto& [member, sql] : statements) {
    auto n = count_person_rows(conn, sql, uuid);
    if (!n) return std::unexpected(n.error());
    counts.*member = *n;
  }
  auto screens = read_educator_screens(conn);
  if (!screens) return std::unexpected(screens.error());
  for (const auto& s : *screens)
    if (screen_follows(s.config, uuid)) ++counts.educator_screens;
  auto aliases = count_person_rows(conn, "SELECT COUNT(*) FROM individuals WHERE merged_into_uuid = ?1", uuid);
  if (!aliases) return std::unexpected(aliases.error());
  counts.aliases = *aliases;
  return counts;
}

}  // namespace quorel::merge
