// The merge of a source person into a target person: the checks against what the preview showed,
// every reference moved in one write transaction, the lineage and the history row, then the
// refreshed candidates. Runs synchronously (a coroutine calls it on the blocking pool).
#pragma once

#include "db/pool.hpp"
#include "merge/records.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <string>

namespace quorel::merge {

// The request's choices as the target keeps them: the name's words joined by single blanks, the
// identity number's eleven digits, the phone trimmed (blank values none), the weekdays in 0..127.
// Errors "name_too_long", "identity_invalid", "phone_too_long" (texts above the caps of
// util/person_text.hpp), "visible_weekdays_invalid".
std::expected<MergeChoices, std::string> normalize_merge_choices(const MergeChoices& choices);

// Both phases on the connection of an open "BEGIN IMMEDIATE" transaction; never commits or rolls
// back. A source already merged into the target is answered from the newest history row of the
// pair (already_merged) without any write. pending_merge_count is left 0.
db::Result<MergeResult> execute_person_merge(db::Connection& conn, const MergePeopleInput& input);

// The one entry of every merge: BEGIN IMMEDIATE, execute, COMMIT (anything failing rolls back and
// answers its text), the connection given back, then the candidate refresh whose pending count
// goes into the result ("merge sonrası aday yenileme başarısız" and the plain count, or 0, when
// the refresh fails: a committed merge is never reported as failed).
db::Result<MergeResult> commit_merge_and_refresh_candidates(db::Pool& pool, MergePeopleInput input);

// The data of the audit record "person.merge" that both surfaces write after a merge.
nlohmann::json merge_audit_data(const MergeResult& result);

}  // namespace quorel::merge
