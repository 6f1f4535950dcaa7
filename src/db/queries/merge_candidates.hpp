// The stored merge candidates read for the refresh's comparison: every row of the table without
// a copy of its texts, since a refresh over tens of thousands of candidates reads them all
// while it holds the write lock.
#pragma once

#include "db/connection.hpp"

#include <functional>
#include <string_view>

namespace quorel::db {

// One row; the texts stay valid only while the callback runs.
struct MergeCandidateRowView {
  std::string_view person_a_uuid;
  std::string_view person_b_uuid;
  std::string_view evidence;
  std::string_view evidence_fingerprint;
  std::string_view status;
  bool decided = false;  // decided_at is set
};

// Calls `on_row` for every row of person_merge_candidates, in the table's order.
Result<void> for_each_merge_candidate_row(Connection& conn,
                                          const std::function<void(const MergeCandidateRowView&)>& on_row);

}  // namespace quorel::db
