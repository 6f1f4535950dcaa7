// The people service's error: eighteen kinds, a few with a payload, one web status each; and the
// one way a failed database step of the service becomes it.
#pragma once

#include "people/records.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::people {

// In declaration order; the order indexes the status table.
enum class PeopleErrorKind : std::uint8_t {
  name_empty,
  role_invalid,
  identity_invalid,
  visible_weekdays_invalid,
  name_too_long,                    // more characters than any real name has
  phone_too_long,
  identity_duplicate,               // candidates
  duplicate_merge_target_invalid,
  person_not_found,
  person_not_local,
  person_local_requires_update,
  person_deleted,
  person_merged,                    // target_uuid
  merged_person_not_restorable,     // target_uuid
  invalid_merge_lineage,
  hard_delete_has_references,       // references
  hard_delete_lineage_exists,       // references
  internal_error,
};
inline constexpr std::size_t kPeopleErrorKinds = 18;

// The kind's code, which is also its display text.
std::string_view people_error_code_of(PeopleErrorKind kind);
// The kind whose code is exactly `code`.
std::optional<PeopleErrorKind> people_error_kind_from_code(std::string_view code);
// 400, 404, 409 or 500 by kind.
unsigned people_error_status(PeopleErrorKind kind);

class PeopleError {
 public:
  PeopleError(PeopleErrorKind kind) : kind_(kind) {}  // NOLINT: a kind is an error
  static PeopleError identity_duplicate(std::vector<DuplicateIdentityCandidate> candidates);
  static PeopleError person_merged(std::string target_uuid);
  static PeopleError merged_person_not_restorable(std::string target_uuid);
  static PeopleError hard_delete_has_references(PersonReferenceCounts references);
  static PeopleError hard_delete_lineage_exists(PersonReferenceCounts references);

  PeopleErrorKind kind() const { return kind_; }
  std::string_view code() const { return people_error_code_of(kind_); }
  unsigned status() const { return people_error_status(kind_); }
  const std::vector<DuplicateIdentityCandidate>& candidates() const { return candidates_; }
  const std::string& target_uuid() const { return target_uuid_; }
  const PersonReferenceCounts& references() const { return references_; }

  // {"kind": code} followed by the kind's payload member, in declaration order (the web form).
  std::string web_json() const;
  // The same value with the keys of every object sorted (the desktop form).
  nlohmann::json desktop_json() const;

  bool operator==(const PeopleError&) const = default;

 private:
  PeopleErrorKind kind_;
  std::vector<DuplicateIdentityCandidate> candidates_;
  std::string target_uuid_;
  PersonReferenceCounts references_;
};

// Logs "people service internal error" at error level with `error` and `context` (the failing
// step) under the people service's target, and gives internal_error. The error text goes no
// further.
PeopleError people_internal_error(std::string_view context, std::string_view error);

// The people service's log target.
const std::string& people_log_target();

// The static code of a people or merge error text: a known code keeps it; anything else, a
// database error's text among them, is "internal_error".
std::string_view people_error_code(std::string_view text);

}  // namespace quorel::people
