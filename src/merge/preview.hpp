// The preview of a merge: both people, the pair's evidence, what would move, the plans that would
// clash, each side's values with a recommendation, and the revision that pins all of it. Reads
// only; runs synchronously (a coroutine calls it on the blocking pool).
#pragma once

#include "db/pool.hpp"
#include "merge/records.hpp"

#include <string>

namespace quorel::merge {

// Errors: "person_not_found" (the source is read first), the direction codes,
// "merge_candidate_stale", kInvalidEvidence, "merge_role_mismatch", "screen_config_invalid", or
// the database's text. The uuids are used exactly as given.
db::Result<MergePreview> preview_person_merge_counts(db::Pool& pool, const std::string& source_uuid,
                                                     const std::string& target_uuid);

}  // namespace quorel::merge
