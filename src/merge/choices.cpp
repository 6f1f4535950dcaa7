#include "merge/choices.hpp"

#include "util/calendar.hpp"
#include "util/utf8.hpp"
#include "wire/define.hpp"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <array>

namespace quorel::merge {

using wire::field;

QUOREL_WIRE_DEFINE(MergeChoices, "MergeChoices",
    field<&MergeChoices::full_name_plain>("full_name_plain"),
    field<&MergeChoices::identity_number_plain>("identity_number_plain"),
    field<&MergeChoices::phone>("phone"),
    field<&MergeChoices::show_in_planning>("show_in_planning"),
    field<&MergeChoices::visible_weekdays>("visible_weekdays"),
    field<&MergeChoices::sort_order>("sort_order"),
    field<&MergeChoices::final_deleted>("final_deleted"))

QUOREL_WIRE_DEFINE(MergePlanConflict, "MergePlanConflict",
    field<&MergePlanConflict::source_plan_id>("source_plan_id"),
    field<&MergePlanConflict::target_plan_id>("target_plan_id"),
    field<&MergePlanConflict::source_start_at>("source_start_at"),
    field<&MergePlanConflict::source_end_at>("source_end_at"),
    field<&MergePlanConflict::target_start_at>("target_start_at"),
    field<&MergePlanConflict::target_end_at>("target_end_at"))

QUOREL_WIRE_DEFINE(MergeReferenceCounts, "MergeReferenceCounts",
    field<&MergeReferenceCounts::activities>("activities"),
    field<&MergeReferenceCounts::educator_plans>("educator_plans"),
    field<&MergeReferenceCounts::shifted_plans>("shifted_plans"),
    field<&MergeReferenceCounts::student_plans>("student_plans"),
    field<&MergeReferenceCounts::scoped_users>("scoped_users"),
    field<&MergeReferenceCounts::external_person_links>("external_person_links"),
    field<&MergeReferenceCounts::contacts>("contacts"),
    field<&MergeReferenceCounts::educator_screens>("educator_screens"),
    field<&MergeReferenceCounts::aliases>("aliases"))

namespace {

std::optional<std::string> trimmed_or_none(const std::optional<std::string>& v) {
  if (!v) return std::nullopt;
  auto t = util::trim_white_space(*v);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

nlohmann::json opt(const std::optional<std::string>& v) { return v ? nlohmann::json(*v) : nlohmann::json(nullptr); }
nlohmann::json opt(const std::optional<util::UtcStamp>& v) { return v ? nlohmann::json(v->text()) : nlohmann::json(nullptr); }

nlohmann::json snapshot(const MergePerson& p) {
  return nlohmann::json{{"uuid", p.uuid},
                        {"source", p.source},
                        {"individual_type", p.individual_type ? nlohmann::json(*p.individual_type) : nlohmann::json()},
                        {"full_name", p.full_name},
                        {"full_name_plain", opt(p.full_name_plain)},
                        {"full_name_masked_override", opt(p.full_name_masked_override)},
                        {"identity_number", opt(p.identity_number)},
                        {"identity_number_plain", opt(p.identity_number_plain)},
                        {"identity_number_masked_override", opt(p.identity_number_masked_override)},
                        {"deleted_at", opt(p.deleted_at)},
                        {"merged_into_uuid", opt(p.merged_into_uuid)}};
}

nlohmann::json choices_json(const MergeChoices& c) {
  return nlohmann::json{{"full_name_plain", opt(c.full_name_plain)},
                        {"identity_number_plain", opt(c.identity_number_plain)},
                        {"phone", opt(c.phone)},
                        {"show_in_planning", c.show_in_planning},
                        {"visible_weekdays", c.visible_weekdays},
                        {"sort_order", c.sort_order ? nlohmann::json(*c.sort_order) : nlohmann::json()},
                        {"final_deleted", c.final_deleted}};
}

nlohmann::json counts_json(const MergeReferenceCounts& r) {
  return nlohmann::json{{"activities", r.activities},
                        {"educator_plans", r.educator_plans},
                        {"shifted_plans", r.shifted_plans},
                        {"student_plans", r.student_plans},
                        {"scoped_users", r.scoped_users},
                        {"external_person_links", r.external_person_links},
                        {"contacts", r.contacts},
                        {"educator_screens", r.educator_screens},
                        {"aliases", r.aliases}};
}

nlohmann::json slots_json(const std::vector<MergePlanSlot>& slots) {
  auto out = nlohmann::json::array();
  for (const auto& s : slots) out.push_back({{"id", s.id}, {"start_at", s.start_at.text()}, {"end_at", s.end_at.text()}});
  return out;
}

}  // namespace

MergeChoices merge_person_choices(const MergePerson& person, const std::optional<std::string>& phone) {
  return MergeChoices{person.full_name_plain, person.identity_number_plain, phone,
                      person.show_in_planning, person.visible_weekdays,     person.sort_order,
                      person.deleted_at.has_value()};
}

MergeChoices recommend_merge_choices(const MergePerson& source, const MergePerson& target,
                                     const std::optional<std::string>& source_phone,
                                     const std::optional<std::string>& target_phone) {
  MergeChoices c;
  c.full_name_plain = trimmed_or_none(target.full_name_plain);
  if (!c.full_name_plain) c.full_name_plain = trimmed_or_none(source.full_name_plain);
  c.identity_number_plain = trimmed_or_none(target.identity_number_plain);
  if (!c.identity_number_plain) c.identity_number_plain = trimmed_or_none(source.identity_number_plain);
  c.phone = target_phone ? target_phone : source_phone;
  c.show_in_planning = target.show_in_planning;
  c.visible_weekdays = target.visible_weekdays;
  c.sort_order = target.sort_order ? target.sort_order : source.sort_order;
  c.final_deleted = target.deleted_at.has_value();
  return c;
}

std::vector<MergePlanConflict> find_merge_plan_conflicts(const std::vector<MergePlanSlot>& source,
                                                         const std::vector<MergePlanSlot>& target) {
  std::vector<MergePlanConflict> out;
  for (const auto& s : source) {
    for (const auto& t : target) {
      if (s.id == t.id) continue;
      if (s.start_at < t.end_at && t.start_at < s.end_at) {
        out.push_back({s.id, t.id, s.start_at, s.end_at, t.start_at, t.end_at});
      }
    }
  }
  return out;
}

std::expected<bool, std::string> check_merge_direction(const MergePerson& source, const MergePerson& target) {
  if (source.uuid == target.uuid || source.merged_into_uuid || target.merged_into_uuid) {
    return std::unexpected(std::string("merge_target_invalid"));
  }
  if (source.individual_type != target.individual_type) return std::unexpected(std::string("merge_role_mismatch"));
  if (source.source == "zuv") {
    if (target.source == "zuv") return std::unexpected(std::string("merge_two_zuv_not_allowed"));
    if (target.source == "local") return std::unexpected(std::string("merge_target_must_be_zuv"));
    return std::unexpected(std::string("merge_not_allowed"));
  }
  if (source.source == "local") {
    if (target.source == "zuv") return true;
    if (target.source == "local") return false;
  }
  return std::unexpected(std::string("merge_not_allowed"));
}

std::optional<std::pair<std::string, std::string>> auto_merge_strong_match(const MergePerson& a, const MergePerson& b) {
  auto evidence = classify_merge_evidence(a, b);
  if (evidence != MergeEvidence::plain_tc_exact && evidence != MergeEvidence::masked_tc_and_name) return std::nullopt;
  const MergePerson* local = nullptr;
  const MergePerson* zuv = nullptr;
  if (a.source == "local" && b.source == "zuv") {
    local = &a;
    zuv = &b;
  } else if (a.source == "zuv" && b.source == "local") {
    local = &b;
    zuv = &a;
  } else {
    return std::nullopt;
  }
  if (a.deleted_at || b.deleted_at) return std::nullopt;
  if (!merge_names_match(*zuv, *local, 2)) return std::nullopt;
  return std::pair{local->uuid, zuv->uuid};
}

std::string compute_merge_revision(const MergePerson& source, const MergePerson& target,
                                   std::string_view evidence_fingerprint, const MergeChoices& source_choices,
                                   const MergeChoices& target_choices, const MergeReferenceCounts& references,
                                   const std::vector<MergePlanSlot>& source_plans,
                                   const std::vector<MergePlanSlot>& target_plans) {
  // nlohmann::json keeps object members in a std::map: ascending byte order at every depth.
  const nlohmann::json doc{{"evidence_fingerprint", std::string(evidence_fingerprint)},
                           {"references", counts_json(references)},
                           {"source", snapshot(source)},
                           {"target", snapshot(target)},
                           {"source_choices", choices_json(source_choices)},
                           {"target_choices", choices_json(target_choices)},
                           {"source_plans", slots_json(source_plans)},
                           {"target_plans", slots_json(target_plans)}};
  const std::string text = doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int k = 0; k < len; ++k) {
    out.push_back(kHex[digest[k] >> 4]);
    out.push_back(kHex[digest[k] & 0xf]);
  }
  return out;
}

}  // namespace quorel::merge
