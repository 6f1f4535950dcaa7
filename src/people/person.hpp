// What every people operation relies on: one person read whole, the state check before a
// single-person write and the row check after it, the survivor of a merge chain, and the two
// small reads shared by the desktop, web and phone surfaces.
//
// Everything runs synchronously on the connection it is given (a pooled connection or the
// connection of the caller's open transaction) or on the pool; coroutines call it on the
// blocking pool.
#pragma once

#include "db/connection.hpp"
#include "db/pool.hpp"
#include "db/queries/error.hpp"
#include "people/error.hpp"
#include "people/records.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorel::people {

// The refusals of the state checks, as bare code texts.
inline constexpr std::string_view kPersonNotFound = "person_not_found";
inline constexpr std::string_view kPersonMerged = "person_merged";
inline constexpr std::string_view kPersonDeleted = "person_deleted";
inline constexpr std::string_view kPersonLocalRequiresUpdate = "person_local_requires_update";
inline constexpr std::string_view kInternalError = "internal_error";

// The whole row of one person, whatever its state; none without a row.
std::expected<std::optional<Individual>, PeopleError> load_individual(db::Connection& conn, const std::string& uuid);

// Passes when the person may receive a single-person write; else "person_not_found",
// "person_merged" (before deleted), "person_deleted", "person_local_requires_update" (a local
// person while reject_local) or "internal_error" (a failed read, logged; an unknown source).
std::expected<void, std::string> load_person_lifecycle(db::Connection& conn, const std::string& uuid, bool reject_local);
// load_person_lifecycle with local people refused.
std::expected<void, std::string> check_person_writable(db::Connection& conn, const std::string& uuid);

// After a statement that must have changed exactly this person's row: one row passes; otherwise
// the lifecycle's refusal, or "internal_error" (logged with the uuid and the count) when the
// person is writable after all.
std::expected<void, std::string> guarded_person_write(db::Connection& conn, const std::string& uuid,
                                                      std::uint64_t affected, bool reject_local);

// The uuid that survives every merge starting from `uuid` (itself when never merged; a deleted
// survivor too). person_not_found when `uuid` has no row; invalid_merge_lineage for a chain that
// loops, points at a missing person or holds a blank target.
std::expected<std::string, PeopleError> resolve_canonical_person(db::Connection& conn, const std::string& uuid);

// The live educators by display name (ASCII letters folded only), or the database error's text.
db::Result<std::vector<EducatorListItem>> mobile_educator_list(db::Pool& pool);

// The stored rows of one day as (activity_type text, activity_time).
using DayActivityRow = std::pair<std::string, std::string>;
// Each row decoded in order; an activity_type other than exactly "entry" or "exit" fails the whole
// list with the invalid-data error "unknown activity_type: " + the text as stored.
std::expected<std::vector<PersonDayActivity>, db::DbError> decode_person_day_activities(std::vector<DayActivityRow> rows);
// The person's activities whose stored time begins with `day`, oldest first: a date gives its day,
// a year and month ("2025-06") its month, the empty text every day; the text is not parsed. The
// uuid is taken as it is (no merge resolution, no check that the person exists).
db::Result<std::vector<PersonDayActivity>> person_day_activities(db::Pool& pool, const std::string& uuid,
                                                                 std::string_view day);

// Every person row as stored, in the engine's order; the first undecodable row fails the list.
db::Result<std::vector<Individual>> list_individuals(db::Pool& pool);
// The same list written as its JSON array, row by row, without holding the rows.
db::Result<std::string> list_individuals_json(db::Pool& pool);
// The same array handed to `piece` in consecutive pieces of about 64 KiB, so that neither the rows
// nor the whole text is held; on an error the pieces given so far are no complete array.
db::Result<void> write_individuals_json(db::Pool& pool, const std::function<void(std::string_view)>& piece);
// Every activity and the live people, counted by two statements.
db::Result<DbStats> db_stats(db::Pool& pool);
// The stored contact phone, whatever the person's state; none without a row.
db::Result<std::optional<std::string>> get_individual_contact(db::Pool& pool, const std::string& uuid);

// "local:" followed by a fresh random (version 4) UUID, hyphenated, in lower case: 42 characters.
std::string local_person_uuid();

}  // namespace quorel::people
