// The automatic merge after a people sync: every local person whose only strong match is a Zuv
// person with no other strong match is merged into it, through the same preview and merge a user
// runs. Runs synchronously (a coroutine calls it on the blocking pool).
#pragma once

#include "db/pool.hpp"
#include "merge/records.hpp"

#include <vector>

namespace quorel::merge {

// The merges made, in order. Fails only when the first candidate refresh or the people's read
// fails; a skipped pair or a refused merge is logged and the run goes on.
db::Result<std::vector<MergeResult>> auto_merge_after_sync(db::Pool& pool);

}  // namespace quorel::merge
