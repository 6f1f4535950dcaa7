#include "people/error.hpp"

#include "log/log.hpp"
#include "wire/json.hpp"

namespace quorel::people {

namespace {

constexpr std::array<std::string_view, kPeopleErrorKinds> kCodes = {
    "name_empty",
    "role_invalid",
    "identity_invalid",
    "visible_weekdays_invalid",
    "name_too_long",
    "phone_too_long",
    "identity_duplicate",
    "duplicate_merge_target_invalid",
    "person_not_found",
    "person_not_local",
    "person_local_requires_update",
    "person_deleted",
    "person_merged",
    "merged_person_not_restorable",
    "invalid_merge_lineage",
    "hard_delete_has_references",
    "hard_delete_lineage_exists",
    "internal_error",
};

constexpr std::array<unsigned, kPeopleErrorKinds> kStatuses = {
    400, 400, 400, 400, 400, 400, 409, 409, 404, 409, 409, 409, 409, 409, 409, 409, 409, 500,
};

// The codes of the people and merge errors that keep their own name on the way to a client.
constexpr std::string_view kKnownCodes[] = {
    "name_empty",           "identity_invalid",       "visible_weekdays_invalid",
    "person_not_found",     "merge_not_allowed",      "merge_role_mismatch",
    "merge_target_invalid", "merge_candidate_stale",  "merge_plan_conflict",
    "merged_person_not_restorable", "invalid_merge_lineage", "merge_target_must_be_zuv",
    "merge_two_zuv_not_allowed", "name_too_long",       "phone_too_long",
};

}  // namespace

std::string_view people_error_code_of(PeopleErrorKind kind) { return kCodes[static_cast<std::size_t>(kind)]; }

std::optional<PeopleErrorKind> people_error_kind_from_code(std::string_view code) {
  for (std::size_t i = 0; i < kCodes.size(); ++i)
    if (kCodes[i] == code) return static_cast<PeopleErrorKind>(i);
  return std::nullopt;
}

unsigned people_error_status(PeopleErrorKind kind) { return kStatuses[static_cast<std::size_t>(kind)]; }

PeopleError PeopleError::identity_duplicate(std::vector<DuplicateIdentityCandidate> candidates) {
  PeopleError e(PeopleErrorKind::identity_duplicate);
  e.candidates_ = std::move(candidates);
  return e;
}
PeopleError PeopleError::person_merged(std::string target_uuid) {
  PeopleError e(PeopleErrorKind::person_merged);
  e.target_uuid_ = std::move(target_uuid);
  return e;
}
PeopleError PeopleError::merged_person_not_restorable(std::string target_uuid) {
  PeopleError e(PeopleErrorKind::merged_person_not_restorable);
  e.target_uuid_ = std::move(target_uuid);
  return e;
}
PeopleError PeopleError::hard_delete_has_references(PersonReferenceCounts references) {
  PeopleError e(PeopleErrorKind::hard_delete_has_references);
  e.references_ = references;
  return e;
}
PeopleError PeopleError::hard_delete_lineage_exists(PersonReferenceCounts references) {
  PeopleError e(PeopleErrorKind::hard_delete_lineage_exists);
  e.references_ = references;
  return e;
}

std::string PeopleError::web_json() const {
  std::string out = R"({"kind":")";
  out += code();
  out += '"';
  switch (kind_) {
    case PeopleErrorKind::identity_duplicate:
      out += R"(,"candidates":)" + wire::write(candidates_);
      break;
    case PeopleErrorKind::person_merged:
    case PeopleErrorKind::merged_person_not_restorable:
      out += R"(,"target_uuid":)" + nlohmann::json(target_uuid_).dump(-1, ' ', false,
                                                                        nlohmann::json::error_handler_t::replace);
      break;
    case PeopleErrorKind::hard_delete_has_references:
    case PeopleErrorKind::hard_delete_lineage_exists:
      out += R"(,"references":)" + wire::write(references_);
      break;
    default:
      break;
  }
  out += '}';
  return out;
}

nlohmann::json PeopleError::desktop_json() const { return wire::to_generic_text(web_json()); }

PeopleError people_internal_error(std::string_view context, std::string_view error) {
  log::error(people_log_target(), "people service internal error",
             {{"error", std::string(error)}, {"context", std::string(context)}});
  return PeopleErrorKind::internal_error;
}

const std::string& people_log_target() {
  static const std::string target = log::target("service::people");
  return target;
}

std::string_view people_error_code(std::string_view text) {
  for (auto code : kKnownCodes)
    if (code == text) return code;
  return "internal_error";
}

}  // namespace quorel::people
