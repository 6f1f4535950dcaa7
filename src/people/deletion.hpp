// Taking a person out of use: the soft delete and its restore, which keep every reference, and
// the hard delete, allowed only when nothing refers to the person and it has no merge lineage;
// with the preview that shows the same counts ahead of a hard delete.
#pragma once

#include "db/connection.hpp"
#include "db/pool.hpp"
#include "people/error.hpp"
#include "people/records.hpp"

#include <expected>
#include <string>

namespace quorel::people {

// person_not_found, person_merged (target_uuid); an already deleted person is answered unchanged.
std::expected<Individual, PeopleError> soft_delete_person(db::Pool& pool, const std::string& uuid);
// person_not_found, merged_person_not_restorable (target_uuid); an active person is answered
// unchanged.
std::expected<Individual, PeopleError> restore_person(db::Pool& pool, const std::string& uuid);
// person_not_found, hard_delete_lineage_exists, hard_delete_has_references (with the counts);
// removes the person, its contact and its merge candidates together.
std::expected<PersonHardDeleteResult, PeopleError> hard_delete_person(db::Pool& pool, const std::string& uuid);
// Read only: person_not_found or the counts and what a hard delete would do.
std::expected<PersonDeletePreview, PeopleError> preview_person_delete(db::Pool& pool, const std::string& uuid);

// The nine counters. An educator-session screen whose configuration does not parse counts for
// every person (logged as a warning), so a broken screen blocks hard deletes until it is fixed.
std::expected<PersonReferenceCounts, PeopleError> count_person_references(db::Connection& conn, const std::string& uuid);
// Any of the seven reference counters above zero; the two lineage counters take no part.
bool person_references_any(const PersonReferenceCounts& counts);
PersonDeletePreview person_delete_preview_summary(const Individual& person, const PersonReferenceCounts& counts);

}  // namespace quorel::people
