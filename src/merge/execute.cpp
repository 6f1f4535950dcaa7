#include "merge/execute.hpp"

#include "log/log.hpp"
#include "merge/candidates.hpp"
#include "merge/lookups.hpp"
#include "merge/references.hpp"
#include "people/names.hpp"
#include "util/person_text.hpp"
#include "util/utf8.hpp"
#include "wire/json.hpp"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <nlohmann/json.hpp>

namespace quorel::merge {

namespace {

db::Result<void> exec_merge_step(db::Connection& c, std::string_view sql, const auto&... args) {
  auto r = c.execute(sql, args...);
  if (!r) return std::unexpected(r.error());
  return {};
}

// The answer to a request for a merge that is already done: the newest history row of the pair,
// read leniently (an unreadable text gives zeros or empty lists, never an error).
db::Result<MergeResult> answer_already_merged(db::Connection& c, const MergePeopleInput& input) {
  MergeResult out;
  out.source_uuid = input.source_uuid;
  out.target_uuid = input.target_uuid;
  out.already_merged = true;
  auto st = c.prepare(
      "SELECT migrated_counts_json, choices_json FROM person_merge_history "
      "WHERE source_uuid = ?1 AND target_uuid = ?2 ORDER BY merged_at DESC, rowid DESC LIMIT 1",
      input.source_uuid, input.target_uuid);
  if (!st) return std::unexpected(st.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return out;
  if (auto counts = wire::read_text<MergeReferenceCounts>(st->get<std::string>(0))) out.references = *counts;
  auto choices = nlohmann::json::parse(st->get<std::string>(1), nullptr, false);
  if (choices.is_object()) {
    if (auto it = choices.find("affected_dates"); it != choices.end() && it->is_array())
      for (const auto& d : *it)
        if (d.is_string()) out.affected_dates.push_back(d.get<std::string>());
    if (auto it = choices.find("affected_screen_ids"); it != choices.end() && it->is_array())
      for (const auto& id : *it)
        if (id.is_number_integer()) out.affected_screen_ids.push_back(id.get<std::int64_t>());
  }
  return out;
}

db::Result<std::vector<std::string>> read_affected_days(db::Connection& c, const std::string& source,
                                                        const std::string& target) {
  std::vector<std::string> days;
  auto walked = c.for_each(
      "SELECT DISTINCT substr(t, 1, 10) AS day FROM ("
      " SELECT p.start_at AS t FROM plans p"
      "  WHERE p.educator_zuv_uuid IN (?1, ?2) OR p.shifted_by_uuid IN (?1, ?2)"
      " UNION ALL SELECT p.start_at FROM plans p JOIN plan_students ps ON ps.plan_id = p.id"
      "  WHERE ps.student_zuv_uuid IN (?1, ?2)"
      " UNION ALL SELECT activity_time FROM activities WHERE individual_uuid IN (?1, ?2)"
      ") WHERE t IS NOT NULL AND length(t) >= 10",
      [&days](const db::Statement& st) { days.push_back(st.get<std::string>(0)); }, source, target);
  if (!walked) return std::unexpected(walked.error());
  return days;
}

// Everything the first phase settles for the writes.
struct MergePlan {
  MergePerson target;
  MergeReferenceCounts references;
  std::vector<std::string> affected_dates;
  MergeChoices choices;  // normalised
  std::optional<std::string> masked_name;  // a local target only
  std::optional<std::string> masked_identity;
};

db::Result<void> fold_plan_students(db::Connection& c, const std::string& source, const std::string& target) {
  struct SourceRow {
    std::int64_t id = 0;
    std::int64_t plan_id = 0;
    std::optional<std::string> identity;
    std::optional<std::string> external_id;
  };
  std::vector<SourceRow> rows;
  auto walked = c.for_each(
      "SELECT id, plan_id, student_identity_number, student_external_id FROM plan_students "
      "WHERE student_zuv_uuid = ?1 ORDER BY id",
      [&rows](const db::Statement& st) {
        rows.push_back({st.get<std::int64_t>(0), st.get<std::int64_t>(1), st.get<std::optional<std::string>>(2),
                        st.get<std::optional<std::string>>(3)});
      },
      source);
  if (!walked) return std::unexpected(walked.error());
  auto target_rows = c.prepare("SELECT id, plan_id FROM plan_students WHERE student_zuv_uuid = ?1 ORDER BY id", target);
  if (!target_rows) return std::unexpected(target_rows.error());
  auto by_plan = collect_plan_student_ids_by_plan(*target_rows);
  if (!by_plan) return std::unexpected(by_plan.error());
  for (const auto& row : rows) {
    auto it = by_plan->find(row.plan_id);
    if (it == by_plan->end()) {
      if (auto r = exec_merge_step(c, "UPDATE plan_students SET student_zuv_uuid = ?1 WHERE id = ?2", target, row.id); !r)
        return r;
      by_plan->emplace(row.plan_id, row.id);
      continue;
    }
    const std::int64_t kept = it->second;
    if (auto r = exec_merge_step(c,
                                 "UPDATE plan_students SET student_identity_number = COALESCE(student_identity_number, ?1),"
                                 " student_external_id = COALESCE(student_external_id, ?2) WHERE id = ?3",
                                 row.identity, row.external_id, kept);
        !r)
      return r;
    if (auto r = exec_merge_step(
            c,
            "UPDATE plan_students SET (service_id, service_note, return_service_mode, return_service_id, return_note) ="
            " (SELECT service_id, service_note, return_service_mode, return_service_id, return_note"
            " FROM plan_students WHERE id = ?1) WHERE id = ?2 AND service_id IS NULL",
            row.id, kept);
        !r)
      return r;
    if (auto r = exec_merge_step(c, "DELETE FROM plan_students WHERE id = ?1", row.id); !r) return r;
  }
  return {};
}

db::Result<std::vector<std::int64_t>> rewrite_educator_screens(db::Connection& c, const std::string& source,
                                                               const std::string& target) {
  auto screens = read_educator_screens(c);
  if (!screens) return std::unexpected(screens.error());
  std::vector<std::int64_t> rewritten;
  for (auto& s : *screens) {
    if (!screen_follows(s.config, source)) continue;
    s.config["educator_uuid"] = target;
    // nlohmann keeps object members in a std::map: the text lists them in byte order.
    const std::string text = s.config.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    if (auto r = exec_merge_step(c, "UPDATE screens SET config_json = ?1, updated_at = datetime('now') WHERE id = ?2",
                                 text, s.id);
        !r)
      return std::unexpected(r.error());
    rewritten.push_back(s.id);
  }
  return rewritten;
}

std::string new_history_id() {
  thread_local boost::uuids::random_generator generate;
  return boost::uuids::to_string(generate());
}

db::Result<MergeResult> write_merge(db::Connection& c, const MergePeopleInput& input, const MergePlan& plan) {
  const std::string& source = input.source_uuid;
  const std::string& target = input.target_uuid;
  const MergeChoices& ch = plan.choices;
  if (auto r = exec_merge_step(
          c,
          "UPDATE individuals SET full_name_plain = ?1, identity_number_plain = ?2, visible_weekdays = ?3,"
          " show_in_planning = ?4, sort_order = ?5,"
          " deleted_at = CASE WHEN ?6 = 1 THEN COALESCE(deleted_at, datetime('now')) ELSE NULL END,"
          " plain_updated_at = datetime('now'), updated_at = datetime('now') WHERE uuid = ?7",
          ch.full_name_plain, ch.identity_number_plain, ch.visible_weekdays, ch.show_in_planning, ch.sort_order,
          ch.final_deleted, target);
      !r)
    return std::unexpected(r.error());
  if (auto r = exec_merge_step(
          c,
          "UPDATE individuals SET service_id = (SELECT service_id FROM individuals WHERE uuid = ?1),"
          " service_note = (SELECT service_note FROM individuals WHERE uuid = ?1),"
          " return_service_mode = (SELECT return_service_mode FROM individuals WHERE uuid = ?1),"
          " return_service_id = (SELECT return_service_id FROM individuals WHERE uuid = ?1),"
          " return_note = (SELECT return_note FROM individuals WHERE uuid = ?1)"
          " WHERE uuid = ?2 AND service_id IS NULL",
          source, target);
      !r)
    return std::unexpected(r.error());
  if (plan.masked_name) {
    if (auto r = exec_merge_step(c,
                                 "UPDATE individuals SET full_name = ?1, identity_number = ?2, updated_at = datetime('now')"
                                 " WHERE uuid = ?3 AND source = 'local'",
                                 *plan.masked_name, plan.masked_identity, target);
        !r)
      return std::unexpected(r.error());
  }
  if (auto r = exec_merge_step(c, "DELETE FROM individual_contact WHERE uuid IN (?1, ?2)", source, target); !r)
    return std::unexpected(r.error());
  if (ch.phone) {
    if (auto r = exec_merge_step(c,
                                 "INSERT INTO individual_contact (uuid, phone, updated_at) VALUES (?1, ?2, datetime('now'))",
                                 target, *ch.phone);
        !r)
      return std::unexpected(r.error());
  }
  if (auto r = fold_plan_students(c, source, target); !r) return std::unexpected(r.error());
  for (const char* sql : {"UPDATE activities SET individual_uuid = ?1 WHERE individual_uuid = ?2",
                          "UPDATE plans SET educator_zuv_uuid = ?1 WHERE educator_zuv_uuid = ?2",
                          "UPDATE plans SET shifted_by_uuid = ?1 WHERE shifted_by_uuid = ?2",
                          "UPDATE users SET scoped_educator_uuid = ?1 WHERE scoped_educator_uuid = ?2",
                          "UPDATE external_person_links SET zuv_uuid = ?1 WHERE zuv_uuid = ?2"}) {
    if (auto r = exec_merge_step(c, sql, target, source); !r) return std::unexpected(r.error());
  }
  auto screens = rewrite_educator_screens(c, source, target);
  if (!screens) return std::unexpected(screens.error());
  if (auto r = exec_merge_step(c,
                               "UPDATE individuals SET merged_into_uuid = ?1, updated_at = datetime('now')"
                               " WHERE merged_into_uuid = ?2",
                               target, source);
      !r)
    return std::unexpected(r.error());
  if (auto r = exec_merge_step(c,
                               "UPDATE individuals SET deleted_at = COALESCE(deleted_at, datetime('now')),"
                               " merged_at = datetime('now'), merged_into_uuid = ?1, updated_at = datetime('now')"
                               " WHERE uuid = ?2",
                               target, source);
      !r)
    return std::unexpected(r.error());
  const bool source_first = !uuid_before(target, source);
  if (auto r = exec_merge_step(c,
                               "UPDATE person_merge_candidates SET status = 'merged', decided_at = datetime('now')"
                               " WHERE person_a_uuid = ?1 AND person_b_uuid = ?2",
                               source_first ? source : target, source_first ? target : source);
      !r)
    return std::unexpected(r.error());

  MergeHistoryChoices history;
  history.affected_dates = plan.affected_dates;
  history.affected_screen_ids = *screens;
  history.final_deleted = ch.final_deleted;
  history.has_phone = ch.phone.has_value();
  history.has_plain_identity = ch.identity_number_plain.has_value();
  history.has_plain_name = ch.full_name_plain.has_value();
  history.show_in_planning = ch.show_in_planning;
  history.sort_order_present = ch.sort_order.has_value();
  history.visible_weekdays = ch.visible_weekdays;
  if (auto r = exec_merge_step(c,
                               "INSERT INTO person_merge_history (id, source_uuid, target_uuid, merged_at,"
                               " migrated_counts_json, choices_json) VALUES (?1, ?2, ?3, datetime('now'), ?4, ?5)",
                               new_history_id(), source, target, wire::write_sorted(plan.references),
                               wire::write_sorted(history));
      !r)
    return std::unexpected(r.error());

  MergeResult out;
  out.source_uuid = source;
  out.target_uuid = target;
  out.references = plan.references;
  out.affected_dates = plan.affected_dates;
  out.affected_screen_ids = std::move(*screens);
  return out;
}

bool is_blank(const std::optional<std::string>& v) { return !v || util::trim_white_space(*v).empty(); }

}  // namespace

std::expected<MergeChoices, std::string> normalize_merge_choices(const MergeChoices& choices) {
  MergeChoices out = choices;
  out.full_name_plain.reset();
  if (choices.full_name_plain) {
    if (util::exceeds_chars(util::trim_white_space(*choices.full_name_plain), util::kPersonNameMaxChars))
      return std::unexpected(std::string("name_too_long"));
    auto joined = people::normalize_person_name(*choices.full_name_plain);
    if (!joined.empty()) out.full_name_plain = std::move(joined);
  }
  out.identity_number_plain.reset();
  if (!is_blank(choices.identity_number_plain)) {
    if (util::exceeds_chars(util::trim_white_space(*choices.identity_number_plain), util::kIdentityNumberMaxChars))
      return std::unexpected(std::string("identity_invalid"));
    std::string digits;
    for (char ch : *choices.identity_number_plain)
      if (ch >= '0' && ch <= '9') digits.push_back(ch);
    if (digits.size() != 11) return std::unexpected(std::string("identity_invalid"));
    out.identity_number_plain = std::move(digits);
  }
  out.phone.reset();
  if (!is_blank(choices.phone)) {
    auto phone = util::trim_white_space(*choices.phone);
    if (util::exceeds_chars(phone, util::kPhoneMaxChars)) return std::unexpected(std::string("phone_too_long"));
    out.phone = std::string(phone);
  }
  if (choices.visible_weekdays < 0 || choices.visible_weekdays > 127)
    return std::unexpected(std::string("visible_weekdays_invalid"));
  return out;
}

db::Result<MergeResult> execute_person_merge(db::Connection& c, const MergePeopleInput& input) {
  auto source = load_merge_person_row(c, input.source_uuid);
  if (!source) return std::unexpected(source.error());
  if (!*source) return std::unexpected(std::string("person_not_found"));
  if ((*source)->merged_into_uuid == input.target_uuid) return answer_already_merged(c, input);

  auto target = load_merge_person_row(c, input.target_uuid);
  if (!target) return std::unexpected(target.error());
  if (!*target) return std::unexpected(std::string("person_not_found"));
  if (auto direction = check_merge_direction(**source, **target); !direction)
    return std::unexpected(direction.error());
  if (!input.evidence_fingerprint || !input.merge_revision) return std::unexpected(std::string("merge_candidate_stale"));

  auto candidate = require_pending_candidate(c, input.source_uuid, input.target_uuid);
  if (!candidate) return std::unexpected(candidate.error());
  const auto& [stored_kind, stored_fingerprint] = *candidate;
  auto current = classify_merge_evidence(**source, **target);
  if (!current) return std::unexpected(std::string("merge_candidate_stale"));
  if (*current == MergeEvidence::role_conflict) return std::unexpected(std::string("merge_role_mismatch"));
  auto [first, second] = order_pair_by_uuid(**source, **target);
  const std::string current_fingerprint = merge_evidence_fingerprint(first, second, *current);
  if (stored_kind != *current || stored_fingerprint != *input.evidence_fingerprint ||
      current_fingerprint != *input.evidence_fingerprint)
    return std::unexpected(std::string("merge_candidate_stale"));

  auto source_slots = load_person_plan_slots(c, input.source_uuid);
  if (!source_slots) return std::unexpected(source_slots.error());
  auto target_slots = load_person_plan_slots(c, input.target_uuid);
  if (!target_slots) return std::unexpected(target_slots.error());
  if (!find_merge_plan_conflicts(*source_slots, *target_slots).empty())
    return std::unexpected(std::string("merge_plan_conflict"));

  auto references = count_merge_references(c, input.source_uuid);
  if (!references) return std::unexpected(references.error());
  auto source_phone = load_contact_phone(c, input.source_uuid);
  if (!source_phone) return std::unexpected(source_phone.error());
  auto target_phone = load_contact_phone(c, input.target_uuid);
  if (!target_phone) return std::unexpected(target_phone.error());
  const auto revision = compute_merge_revision(
      **source, **target, *input.evidence_fingerprint, merge_person_choices(**source, *source_phone),
      merge_person_choices(**target, *target_phone), *references, *source_slots, *target_slots);
  if (revision != *input.merge_revision) return std::unexpected(std::string("merge_candidate_stale"));

  auto days = read_affected_days(c, input.source_uuid, input.target_uuid);
  if (!days) return std::unexpected(days.error());
  auto choices = normalize_merge_choices(input.choices);
  if (!choices) return std::unexpected(choices.error());
  if (!(*target)->deleted_at && choices->final_deleted) return std::unexpected(std::string("merge_target_invalid"));

  MergePlan plan{**target, *references, std::move(*days), std::move(*choices), std::nullopt, std::nullopt};
  if (plan.target.source == "local") {
    if (!plan.choices.full_name_plain) return std::unexpected(std::string("name_empty"));
    plan.masked_name = people::mask_person_name(*plan.choices.full_name_plain);
    if (plan.choices.identity_number_plain)
      plan.masked_identity = people::mask_identity_number(*plan.choices.identity_number_plain);
  }
  return write_merge(c, input, plan);
}

db::Result<MergeResult> commit_merge_and_refresh_candidates(db::Pool& pool, MergePeopleInput input) {
  MergeResult result;
  {
    auto held = begin_immediate(pool);
    if (!held) return std::unexpected(held.error());
    auto merged = execute_person_merge(held->connection(), input);
    if (!merged) {
      rollback_transaction(*held);
      return std::unexpected(merged.error());
    }
    // A failed COMMIT rolls the transaction back before answering.
    if (auto committed = held->commit(); !committed) return std::unexpected(committed.error());
    result = std::move(*merged);
  }  // the connection is back in the pool before the refresh takes one
  auto refreshed = refresh_merge_candidates(pool);
  if (refreshed) {
    result.pending_merge_count = *refreshed;
  } else {
    static const std::string target = log::target("service::person_merge");
    log::warn(target, "merge sonrası aday yenileme başarısız", {{"error", refreshed.error()}});
    result.pending_merge_count = count_pending_merge_candidates(pool).value_or(0);
  }
  return result;
}

nlohmann::json merge_audit_data(const MergeResult& result) {
  return nlohmann::json{{"affected_date_count", result.affected_dates.size()},
                        {"affected_screen_count", result.affected_screen_ids.size()},
                        {"already_merged", result.already_merged},
                        {"references", wire::to_generic(result.references)},
                        {"source_uuid", result.source_uuid},
                        {"target_uuid", result.target_uuid}};
}

}  // namespace quorel::merge
