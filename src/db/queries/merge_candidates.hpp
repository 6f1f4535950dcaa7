// The stored merge candidates read for the refresh's comparison: every row of the table without
// a copy of its texts, since a refresh over tens of thousands of candidates reads them all
// while it holds the write lock. And the people the refresh reads, each row with its image, so a
// row read again unchanged need not be decoded again.
#pragma once

#include "db/connection.hpp"

#include <functional>
#include <string>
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

// Runs `sql` and calls `on_row` for each row with the row's image: the storage class and the
// value of every column in one byte string, so two rows with equal images hold equal values
// (an integer 5 and a text "5" differ). The image and the statement's texts stay valid only
// while the callback runs; the callback's error ends the walk with that error.
Result<void> for_each_row_image(
    Connection& conn, std::string_view sql,
    const std::function<Result<void>(std::string_view image, const Statement& row)>& on_row);
// The same over a statement already prepared and bound; the statement is left reset.
Result<void> for_each_row_image(
    Statement& st, const std::function<Result<void>(std::string_view image, const Statement& row)>& on_row);

}  // namespace quorel::db
