// Local people: students and educators created in this program, their edits, and the search for
// people who already carry the same clear identity number. Each operation checks its input before
// any transaction, then runs one "BEGIN IMMEDIATE" transaction; any failure after the begin rolls
// back every row of the attempt (person and contact).
#pragma once

#include "db/connection.hpp"
#include "db/pool.hpp"
#include "people/error.hpp"
#include "people/names.hpp"
#include "people/records.hpp"

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace quorel::people {

// role_invalid (a type other than 1 or 2) first, then the validator's kinds, then
// identity_duplicate with the people already carrying the number, or internal_error.
std::expected<Individual, PeopleError> create_local_person_tx(db::Pool& pool, const CreateLocalPersonInput& input);

// The validator's kinds, then person_not_found, person_merged (target_uuid), person_deleted,
// person_not_local, identity_duplicate, invalid_merge_lineage or internal_error.
std::expected<Individual, PeopleError> update_local_person_tx(db::Pool& pool, const UpdateLocalPersonInput& input);

// Rewrites the six editable columns of a live local person and its contact, on the caller's
// transaction; person_not_found when no such live local row changed.
std::expected<void, PeopleError> update_local_person_row(db::Connection& conn, const std::string& uuid,
                                                         const ValidatedLocalPerson& person);

// The same without the contact, which stays as it was.
std::expected<void, PeopleError> update_local_person_fields(db::Connection& conn, const std::string& uuid,
                                                            const ValidatedLocalPerson& person);

// Every person (live, deleted or merged) whose stored clear number normalises to `number`,
// except `exclude` and the people merged into it; sorted by uuid bytes. Empty without a number.
std::expected<std::vector<DuplicateIdentityCandidate>, PeopleError> find_duplicate_identity(
    db::Connection& conn, const std::optional<std::string>& number, const std::optional<std::string>& exclude);

// Stores the phone, or removes the stored one when there is none.
std::expected<void, PeopleError> write_person_contact(db::Connection& conn, const std::string& uuid,
                                                      const std::optional<std::string>& phone);

}  // namespace quorel::people
