// The single-person writes of the people screens: contact phone, transport service preference,
// educator order, planning visibility, weekdays and default lesson kind. The desktop commands and
// the web routes of the same names run these functions; each runs its checks, one
// "BEGIN IMMEDIATE" transaction with the person's state check, its statements and the row check,
// and the commit, and hands back the audit event its caller records after the commit.
//
// A refusal or failure is a code text: "person_not_found", "person_merged", "person_deleted",
// "internal_error" (the failed step logged), or the operation's own codes. Nothing is stored
// then, and no audit event is due.
#pragma once

#include "db/pool.hpp"
#include "people/records.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace quorel::people {

// The audit event of a committed write: its dotted name and its data (a generic value).
struct PersonWriteAudit {
  std::string event;
  nlohmann::json data;
};
using PersonWriteResult = std::expected<PersonWriteAudit, std::string>;

// Stores the trimmed phone, or removes the stored one when the phone is absent or blank (a
// person without one stays without); "phone_too_long" above util::kPhoneMaxChars characters.
// "person.set_contact_phone" {"present", "uuid"}.
PersonWriteResult set_individual_contact(db::Pool& pool, const std::string& uuid, const std::optional<std::string>& phone);

// Stores the normalised choice; "invalid_note" and "service_not_found" before the transaction,
// "service_not_found" also for a service id without a `services` row. "person.set_service"
// {"pick": the choice as requested, "uuid"}.
PersonWriteResult set_individual_service(db::Pool& pool, const std::string& uuid, const StudentServicePick& requested);

// Positions 1..n in list order for the listed live educators, none for every other live
// educator; all or nothing. "educator_role_invalid" for a repeated uuid or a person who is not a
// live educator. "educator.set_sort_order" {"count"}.
PersonWriteResult set_educator_sort_order(db::Pool& pool, const std::vector<std::string>& ordered_uuids);

// "person.set_show_in_planning" {"uuid", "value"}.
PersonWriteResult set_individual_show_in_planning(db::Pool& pool, const std::string& uuid, bool value);

// 0 to 127, else "visible_weekdays_invalid" before the transaction.
// "person.set_visible_weekdays" {"mask", "uuid"}.
PersonWriteResult set_individual_visible_weekdays(db::Pool& pool, const std::string& uuid, std::int32_t mask);

// A kind id that names no lesson kind: "lesson_kind_not_found" (the person is checked first);
// none clears the default without any lookup. "person.set_default_lesson_kind" {"kind_id", "uuid"}.
PersonWriteResult set_individual_default_lesson_kind(db::Pool& pool, const std::string& uuid,
                                                     std::optional<std::int64_t> kind_id);

// The profile corrections of a Zuv person: each text trimmed, blank stored as NULL, both columns
// of the pair always written; "name_too_long" and "identity_invalid" for texts above
// util::kPersonNameMaxChars and util::kIdentityNumberMaxChars characters, before the transaction;
// "person_local_requires_update" for a local person, whose values the local update edits. "person.set_masked_overrides" / "person.set_manual"
// {"has_name", "has_tc", "uuid"}: the values themselves stay out of the audit log.
PersonWriteResult set_person_masked_overrides(db::Pool& pool, const std::string& uuid,
                                              const std::optional<std::string>& name_override,
                                              const std::optional<std::string>& tc_override);
// Also stamps plain_updated_at.
PersonWriteResult set_person_manual(db::Pool& pool, const std::string& uuid, const std::optional<std::string>& plain_name,
                                    const std::optional<std::string>& plain_tc);

}  // namespace quorel::people
